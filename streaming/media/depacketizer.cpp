#include "streaming/media/depacketizer.h"

#include <cstring>

namespace streaming {

bool FrameWriter::Append(std::span<const uint8_t> bytes) {
    if (bytes.size() > m_max - m_length) {
        m_refused = true;
        return false;
    }
    if (!bytes.empty()) {
        std::memcpy(m_data + m_length, bytes.data(), bytes.size());
        m_length += bytes.size();
    }
    return true;
}

bool FrameWriter::Prepend(std::span<const uint8_t> bytes) {
    if (bytes.size() > m_max - m_length) {
        m_refused = true;
        return false;
    }
    if (!bytes.empty()) {
        std::memmove(m_data + bytes.size(), m_data, m_length);
        std::memcpy(m_data, bytes.data(), bytes.size());
        m_length += bytes.size();
    }
    return true;
}

}  // namespace streaming
