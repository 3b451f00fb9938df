#pragma once
// Puts the control's live picture on screen: each decoded picture is copied (or converted) into
// the video surface, scaled onto the back surface, the cached overlay keyed over it, and the back
// surface handed to the window in exchange for a free one. Stand-in pictures show while no video
// runs. Every entry point holds one lock. Not Halvorin's renderer, which keys no overlay, zooms
// nothing and copies its back surface out; what the two do alike is in media/.
#include <QImage>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "control/core/render_records.h"
#include "control/core/render_view_state.h"
#include "control/ui/render_overlay.h"
#include "platform/video/presenter.h"
#include "platform/video/video_device.h"
#include "platform/video/yv12_converter.h"

namespace control::ui {

class CDDrawRenderer {
public:
    // Pictures larger than this on either side are dropped rather than given a surface.
    static constexpr int kMaxPictureSide = 8192;
    static constexpr uint32_t kKeyColour = 0x000A000A;

    // A null device is a display without a usable driver.
    explicit CDDrawRenderer(std::unique_ptr<platform::video::VideoDevice> device);
    ~CDDrawRenderer();
    CDDrawRenderer(const CDDrawRenderer&) = delete;
    CDDrawRenderer& operator=(const CDDrawRenderer&) = delete;

    // Null on success, else the failing step's text.
    const char* Init(platform::video::Presenter* window);
    void Release();

    void DrawFrame(const FrameDrawRecord& record);  // the pipeline's video thread
    void ShowImage(int index);
    void Redraw();
    void EnsureBackSize();
    int Grab(GrabRequest* request);

    // Runs fn on the view state under the renderer lock; redraw afterwards with Redraw().
    template <class Fn>
    auto WithView(Fn&& fn) {
        std::lock_guard lock(m_mutex);
        return fn(m_view);
    }

    // What tests look at.
    uint32_t VideoFourCC() const;
    platform::video::Size VideoSize() const;
    size_t ConversionBufferBytes() const;
    bool UsesVideoMemory() const;
    platform::video::VideoDevice* Device() { return m_device.get(); }
    platform::video::Surface* ImageSurface(int index) { return m_images[index].get(); }
    platform::video::Surface* VideoSurface() { return m_video.get(); }
    platform::video::Surface* BackSurface() { return m_back.get(); }

private:
    std::unique_ptr<platform::video::Surface> Create(platform::video::SurfaceDesc desc);
    bool InitOffScreenPlain();
    bool InitRGBBackSurface();
    bool ConvertImageToSurface(int index);
    bool CopyPicture(const media::PictureDesc& picture);
    bool ConvertOrCopyPicture(const media::PictureDesc& picture);
    bool DrawOverlaySurface(platform::video::Surface& surface, const Rect& c);
    void Present(bool freshOverlay);
    platform::video::Surface* Source();

    std::unique_ptr<platform::video::VideoDevice> m_device;
    platform::video::Presenter* m_window = nullptr;
    uint32_t m_videoFourCC = 0;
    bool m_useVideoMemory = true;
    std::unique_ptr<OverlayResources> m_resources;
    RenderViewState m_view;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    int m_backWidth = 0;
    int m_backHeight = 0;
    int m_grabWidth = 0;
    int m_grabHeight = 0;
    mutable std::mutex m_mutex;
    std::unique_ptr<platform::video::Surface> m_back, m_overlay, m_grab, m_video;
    // One scaler for whichever surface is the back surface at the time.
    std::shared_ptr<platform::video::Surface::ScalerCache> m_backScalers;
    std::array<std::unique_ptr<platform::video::Surface>, 4> m_images;
    std::array<platform::video::Size, 4> m_imageSizes{};
    std::vector<uint8_t> m_conversion;
    int m_conversionPitch = 0;
    platform::video::Yv12Converter m_converter;
    // The overlay's drawn parts, band by band, and the client area they were drawn for: only
    // those parts are keyed over each frame.
    std::vector<Rect> m_overlayInk;
    Rect m_overlayClient{};
};

}  // namespace control::ui
