#include "platform/video/presenter.h"

#include <cstring>

namespace platform::video {

void MemoryPresenter::Present(const uint8_t* bgra, int pitch, Size size) {
    if (size.width <= 0 || size.height <= 0) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (!m_shown || m_shown->Width() < size.width || m_shown->Height() < size.height) {
        m_shown = Surface::Make({size.width, size.height, PixelFormat::kBGRA});
        if (!m_shown) {
            return;
        }
    }
    const size_t row = static_cast<size_t>(size.width) * 4;
    for (int y = 0; y < size.height; ++y) {
        std::memcpy(m_shown->Data() + static_cast<size_t>(m_shown->Pitch()) * y,
                    bgra + static_cast<size_t>(pitch) * y, row);
    }
    m_shownSize = size;
    ++m_presentations;
}

void MemoryPresenter::PresentSurface(std::unique_ptr<Surface>& surface, Size size) {
    // Only what the surface holds can be shown: anything else keeps the last picture.
    if (!surface || !surface->Data() || surface->Format() != PixelFormat::kBGRA ||
        size.width <= 0 || size.height <= 0 || size.width > surface->Width() ||
        size.height > surface->Height()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_shown.swap(surface);
    m_shownSize = size;
    ++m_presentations;
}

std::vector<uint8_t> MemoryPresenter::Pixels() const {
    std::lock_guard lock(m_mutex);
    const size_t row = static_cast<size_t>(m_shownSize.width) * 4;
    std::vector<uint8_t> pixels(row * m_shownSize.height);
    for (int y = 0; y < m_shownSize.height; ++y) {
        std::memcpy(pixels.data() + row * y,
                    m_shown->Data() + static_cast<size_t>(m_shown->Pitch()) * y, row);
    }
    return pixels;
}

uint32_t MemoryPresenter::Pixel(int x, int y) const {
    std::lock_guard lock(m_mutex);
    uint32_t value = 0;
    if (m_shown && x >= 0 && y >= 0 && x < m_shownSize.width && y < m_shownSize.height) {
        std::memcpy(&value, m_shown->Data() + static_cast<size_t>(y) * m_shown->Pitch() + x * 4, 4);
    }
    return value;
}

}  // namespace platform::video
