#pragma once
// Halvorin's renderer: one live picture scaled from a video surface (YUY2 or BGRA) onto a back
// surface, or, for a YV12 picture in either mode, its planes scaled to the window's size first and
// converted there, as the control's renderer does (converting 1080p whole costs ten times more);
// the overlay (text lines, speaker, microphone and event icons, a thin frame) drawn over it with
// QPainter, and the used part handed to the window. Snapshots come from the back surface, overlay
// included, at the picture's own size. Not the control's renderer, which keys a cached overlay,
// zooms and swaps back surfaces with the window; what the two do alike is in media/.
//
// The decode thread, the connection's frame threads and the GUI thread all call it: one lock
// serialises them, and the window only ever paints the copy it was handed.
#include <QImage>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/video/presenter.h"
#include "platform/video/video_device.h"
#include "platform/video/yv12_converter.h"
#include "viewer/core/render_rules.h"

class QPainter;

namespace viewer {

// Packed rows: stride width * 2 for "YUY2", width * 4 for "BGRA". "YV12" as the decoder hands
// it on: pixels is the luma plane, u (Cb) and v (Cr) the half-size chroma planes.
struct RendererPicture {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    const uint8_t* pixels = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int chromaStride = 0;
};

// BGRA rows of width * 4 bytes.
struct RendererSnapshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

inline constexpr int kImageVideo = 3;
inline constexpr int kOverlayIconSize = 32;

class CDxRenderer {
public:
    explicit CDxRenderer(std::unique_ptr<platform::video::VideoDevice> device =
                             std::make_unique<platform::video::VideoDevice>());
    ~CDxRenderer();
    CDxRenderer(const CDxRenderer&) = delete;
    CDxRenderer& operator=(const CDxRenderer&) = delete;

    // Null, or the text of the step that failed.
    const char* InitSurface(platform::video::Presenter* window, platform::video::Rect area,
                            platform::video::Rect display, uint32_t fourcc);
    void DrawFrame(const RendererPicture& picture);
    void ShowImage(int index);
    void Redraw();
    void Present();
    void SetDisplayRect(platform::video::Rect display);
    void SetOffset(int x, int y);
    void SetSpeakerIcon(bool on);
    void SetMicIcon(bool on);
    std::string GetTextLine(int index) const;
    void SetTextLine(int index, std::string text);
    SurfaceSize GetSnapshotSize() const;
    // The used part of the back surface scaled to GetSnapshotSize; null when it cannot be had.
    std::optional<RendererSnapshot> CopySnapshot();
    void Release();

    // What tests look at.
    SurfaceSize VideoSurfaceSize() const;
    platform::video::Rect ClipRect() const;
    QImage BackImage() const;  // the used part of the back surface
    int Source() const;

private:
    struct Icons;

    bool InitBackSurface(std::unique_ptr<platform::video::Surface>& surface, int width, int height);
    bool InitOffScreenPlain(platform::video::PixelFormat format);
    // The picture's pixels into the video surface; false when it has none to give.
    bool CopyIntoVideoSurface(const RendererPicture& picture);
    void PresentLocked(const platform::video::Rect& source);
    void DrawOverlay(QPainter& p);
    void ClearVideoSurface();

    mutable std::mutex m_mutex;
    std::unique_ptr<platform::video::VideoDevice> m_device;
    platform::video::Presenter* m_window = nullptr;
    uint32_t m_fourcc = 0;
    bool m_useVideoMemory = false;
    bool m_planarRefused = false;
    SurfaceSize m_videoSize{2048, 1536};
    int m_offsetX = 0;
    int m_offsetY = 0;
    SurfaceSize m_lastPicture;
    int m_source = 0;
    SurfaceSize m_sourceSize;
    bool m_speaker = false;
    bool m_mic = false;
    std::array<std::string, 4> m_lines;
    platform::video::Rect m_area;
    platform::video::Rect m_display;
    platform::video::Rect m_clip;
    std::unique_ptr<platform::video::Surface> m_back;
    std::unique_ptr<platform::video::Surface> m_video;
    platform::video::Yv12Converter m_converter;
    std::unique_ptr<Icons> m_icons;
};

}  // namespace viewer
