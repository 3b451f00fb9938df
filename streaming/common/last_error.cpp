#include "streaming/common/last_error.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/notepad_trace.h"

namespace streaming {

LastError::LastError(HostDialect dialect, bool traceHostText)
    : m_dialect(dialect), m_traceHostText(traceHostText) {}

void LastError::Record(const Error& error) {
    const std::optional<HostError> host = ForHost(error, m_dialect);
    if (host) {
        std::lock_guard lock(m_mutex);
        m_error = error;
    }
    if (host && m_traceHostText) {
        platform::NotepadTraceText(host->text + "\r\n");
    }
    platform::NotepadTraceText("  " + Describe(error) + "\r\n");
}

void LastError::Clear() {
    std::lock_guard lock(m_mutex);
    m_error = Error{};
}

Error LastError::Last() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

HostError LastError::Mapped() const {
    return ForHost(Last(), m_dialect).value_or(HostError{});
}

unsigned long LastError::Code() const {
    return Mapped().code;
}

std::string LastError::Text() const {
    return Mapped().text;
}

void LastError::CopyOut(unsigned long* code, char* text) const {
    const HostError host = Mapped();
    if (code != nullptr) {
        *code = host.code;
    }
    if (text != nullptr) {
        size_t n = std::min(host.text.size(), kErrorTextCapacity - 1);
        std::memcpy(text, host.text.data(), n);
        text[n] = '\0';
    }
}

}  // namespace streaming
