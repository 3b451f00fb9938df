#pragma once
// The DirectDraw object's stand-in: makes surfaces and blits between them in software (scaled
// colour-converting Blt, colour fill, source-keyed BltFast). Faults() lets tests refuse what a
// display driver may refuse.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/video/surface.h"

namespace platform::video {

enum class BlitResult { kOk, kSurfaceLost, kInvalidRect, kUnsupported };

struct DeviceFaults {
    bool failCreate = false;            // the device itself cannot be had
    bool failCooperativeLevel = false;  // the window cannot be bound
    bool failClipper = false;
    int displayBitsPerPixel = 32;
    bool noVideoMemory = false;
    // Formats the driver cannot make, indexed by PixelFormat.
    std::array<bool, 4> refusedFormats{};
    // Surfaces of more pixels than this are refused (0 = no limit).
    int64_t maxSurfacePixels = 0;
};

class VideoDevice {
public:
    explicit VideoDevice(DeviceFaults faults = {}) : m_faults(faults) {}
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;

    DeviceFaults& Faults() { return m_faults; }
    const DeviceFaults& Faults() const { return m_faults; }
    void Refuse(PixelFormat format, bool refused = true) {
        m_faults.refusedFormats[static_cast<size_t>(format)] = refused;
    }

    // Null when the format, the memory kind or the size is refused.
    std::unique_ptr<Surface> CreateSurface(const SurfaceDesc& desc);

    // Scales srcRect of src onto dstRect of dst. Any source format goes onto a BGRA destination;
    // other destinations take only an unscaled copy of their own format.
    BlitResult Blt(Surface& dst, const Rect& dstRect, Surface& src, const Rect& srcRect);
    // BGRA destinations only; colour is 0x00RRGGBB.
    BlitResult ColorFill(Surface& dst, const Rect& rect, uint32_t colour);
    // Copies srcRect of a BGRA src to (x, y) of a BGRA dst, skipping pixels whose RGB equals the
    // source's colour key.
    BlitResult BltFastKeyed(Surface& dst, int x, int y, Surface& src, const Rect& srcRect);

private:
    DeviceFaults m_faults;
};

}  // namespace platform::video
