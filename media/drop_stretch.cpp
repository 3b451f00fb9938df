#include "media/drop_stretch.h"

#include "platform/trace/notepad_trace.h"

namespace media {

bool DropStretch::Drop(uint64_t timeMs, const char* why) {
    const bool first = m_count == 0;
    if (first) {
        m_why = why;
        m_first = timeMs;
    }
    m_last = timeMs;
    ++m_count;
    return first;
}

void DropStretch::End() {
    if (m_count == 0) {
        return;
    }
    platform::NotepadTrace(
        "Record %s dropped : %llu frame%s from %llu to %llu ms (%lld ms) : %s\r\n", m_what,
        static_cast<unsigned long long>(m_count), m_count == 1 ? "" : "s",
        static_cast<unsigned long long>(m_first), static_cast<unsigned long long>(m_last),
        static_cast<long long>(m_last - m_first), m_why);
    m_count = 0;
}

}  // namespace media
