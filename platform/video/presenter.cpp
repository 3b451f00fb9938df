#include "platform/video/presenter.h"

#include <cstring>

namespace platform::video {

void MemoryPresenter::Present(const uint8_t* bgra, int pitch, Size size) {
    std::lock_guard lock(m_mutex);
    const size_t row = static_cast<size_t>(size.width) * 4;
    m_pixels.resize(row * size.height);
    for (int y = 0; y < size.height; ++y) {
        std::memcpy(m_pixels.data() + row * y, bgra + static_cast<size_t>(pitch) * y, row);
    }
    m_shownSize = size;
    ++m_presentations;
}

uint32_t MemoryPresenter::Pixel(int x, int y) const {
    std::lock_guard lock(m_mutex);
    uint32_t value = 0;
    std::memcpy(&value, m_pixels.data() + (static_cast<size_t>(y) * m_shownSize.width + x) * 4, 4);
    return value;
}

}  // namespace platform::video
