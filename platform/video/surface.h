#pragma once
// Software surfaces standing in for DirectDraw's: planar YV12/NV12, packed YUY2 and 32-bit BGRA
// pixels in one block of memory, with the lost state and source colour key the renderer relies on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::video {

enum class PixelFormat { kYV12, kYUY2, kBGRA, kNV12 };

constexpr uint32_t MakeFourCC(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
inline constexpr uint32_t kFourCCYV12 = MakeFourCC("YV12");
inline constexpr uint32_t kFourCCYUY2 = MakeFourCC("YUY2");
inline constexpr uint32_t kFourCCBGRA = MakeFourCC("BGRA");
inline constexpr uint32_t kFourCCNV12 = MakeFourCC("NV12");

uint32_t FourCCOf(PixelFormat format);
std::optional<PixelFormat> FormatOf(uint32_t fourcc);

// Half-open on the right and bottom, as window rectangles are.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

enum class MemoryKind { kVideo, kSystem };

struct SurfaceDesc {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::kBGRA;
    MemoryKind memory = MemoryKind::kVideo;
};

class Surface {
public:
    // Null when the size is not positive or the memory cannot be had.
    static std::unique_ptr<Surface> Make(const SurfaceDesc& desc);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    PixelFormat Format() const { return m_desc.format; }
    MemoryKind Memory() const { return m_desc.memory; }
    int Width() const { return m_desc.width; }
    int Height() const { return m_desc.height; }
    int Pitch() const { return m_pitch; }
    Rect Bounds() const { return {0, 0, m_desc.width, m_desc.height}; }
    // Planar layouts keep ceil(height / 2) chroma rows so odd sizes stay inside the block.
    int ChromaRows() const { return (m_desc.height + 1) / 2; }
    size_t Bytes() const { return m_bytes; }

    // A lost surface locks without memory until it is restored; its pixels are then undefined.
    uint8_t* Lock() { return m_lost ? nullptr : m_data.get(); }
    void Unlock() {}
    bool IsLost() const { return m_lost; }
    void MarkLost() { m_lost = true; }
    void Restore() { m_lost = false; }

    void SetColorKey(std::optional<uint32_t> key) { m_colorKey = key; }
    std::optional<uint32_t> ColorKey() const { return m_colorKey; }

    // Direct access for blits; the caller has checked IsLost.
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    // Planar layouts: the second and third planes (Cr then Cb for YV12, the CbCr pairs for NV12).
    uint8_t* PlaneV() { return m_data.get() + static_cast<size_t>(m_pitch) * Height(); }
    uint8_t* PlaneU() { return PlaneV() + static_cast<size_t>(m_pitch / 2) * ChromaRows(); }

    // The scaler the device keeps for blits into this surface.
    struct ScalerCache;
    ScalerCache& Scalers() { return *m_scalers; }
    // Surfaces that take turns as one destination (buffers handed to a window and back) share
    // one scaler, so its tables and intermediate picture are made and kept warm once. Blits into
    // surfaces sharing a scaler must not run at the same time.
    std::shared_ptr<ScalerCache> SharedScalers() const { return m_scalers; }
    void UseScalers(std::shared_ptr<ScalerCache> scalers) {
        if (scalers) {
            m_scalers = std::move(scalers);
        }
    }

private:
    struct Key {};

public:
    Surface(Key, const SurfaceDesc& desc, int pitch, size_t bytes);

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    SurfaceDesc m_desc;
    int m_pitch;
    size_t m_bytes;
    std::unique_ptr<uint8_t, FreeDeleter> m_data;
    std::shared_ptr<ScalerCache> m_scalers;
    std::optional<uint32_t> m_colorKey;
    bool m_lost = false;
};

}  // namespace platform::video
