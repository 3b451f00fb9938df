#pragma once
// The primary surface's stand-in: the window a renderer shows its composed picture in. Present
// may be called on any thread and never waits for the window's own thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video/surface.h"

namespace platform::video {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual bool IsVisible() const = 0;
    // The client area, origin (0, 0).
    virtual Size ClientSize() const = 0;
    virtual Size ScreenSize() const = 0;
    // Shows `size` pixels of 32-bit BGRA rows from (0, 0) of the client area.
    virtual void Present(const uint8_t* bgra, int pitch, Size size) = 0;
    // The same from a BGRA surface the caller gives up: the window keeps it and hands back in
    // `surface` one it no longer shows (or null, or one of another size) for the next picture,
    // so a frame changes hands without a copy. Windows that cannot keep it copy.
    virtual void PresentSurface(std::unique_ptr<Surface>& surface, Size size) {
        if (surface && surface->Data()) {
            Present(surface->Data(), surface->Pitch(), size);
        }
    }
};

// A window in memory: what was presented last, for tests and benchmarks.
class MemoryPresenter final : public Presenter {
public:
    explicit MemoryPresenter(Size client, Size screen = {1920, 1080})
        : m_client(client), m_screen(screen) {}

    bool IsVisible() const override { return m_visible; }
    Size ClientSize() const override {
        std::lock_guard lock(m_mutex);
        return m_client;
    }
    Size ScreenSize() const override { return m_screen; }
    void Present(const uint8_t* bgra, int pitch, Size size) override;
    void PresentSurface(std::unique_ptr<Surface>& surface, Size size) override;

    void SetVisible(bool visible) { m_visible = visible; }
    void SetClientSize(Size size) {
        std::lock_guard lock(m_mutex);
        m_client = size;
    }
    int Presentations() const { return m_presentations; }
    // The last picture, rows of width * 4 bytes.
    Size Shown() const {
        std::lock_guard lock(m_mutex);
        return m_shownSize;
    }
    std::vector<uint8_t> Pixels() const;
    uint32_t Pixel(int x, int y) const;

private:
    mutable std::mutex m_mutex;
    Size m_client;
    Size m_screen;
    Size m_shownSize;
    std::unique_ptr<Surface> m_shown;
    std::atomic<bool> m_visible{true};
    std::atomic<int> m_presentations{0};
};

}  // namespace platform::video
