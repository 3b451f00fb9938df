#include "streaming/common/last_error.h"

#include <cstring>

#include "platform/trace/notepad_trace.h"

namespace streaming {

void LastError::Set(unsigned long code, std::string_view text, bool trace) {
    {
        std::lock_guard lock(m_mutex);
        m_code = code;
        m_text.assign(text);
    }
    if (trace) {
        platform::NotepadTraceText(std::string(text) + "\r\n");
    }
}

void LastError::Clear() {
    std::lock_guard lock(m_mutex);
    m_code = 0;
    m_text.clear();
}

unsigned long LastError::Code() const {
    std::lock_guard lock(m_mutex);
    return m_code;
}

std::string LastError::Text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void LastError::CopyOut(unsigned long* code, char* text) const {
    std::lock_guard lock(m_mutex);
    if (code != nullptr) {
        *code = m_code;
    }
    if (text != nullptr) {
        size_t n = std::min(m_text.size(), kErrorTextCapacity - 1);
        std::memcpy(text, m_text.data(), n);
        text[n] = '\0';
    }
}

}  // namespace streaming
