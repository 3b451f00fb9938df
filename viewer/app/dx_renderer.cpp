/*
 * Renders decoded pictures and an overlay into a BGRA back surface and hands that surface to a
 * presenter window. InitSurface stores the window, area and clip, checks the device's Faults()
 * settings and creates the surfaces; until it succeeds, DrawFrame does nothing. DrawFrame copies
 * each picture into a video surface, which it grows or remakes as needed. PresentLocked then blits
 * the picture into the clip of the back surface, paints text lines, event icons and audio icons
 * over it with QPainter, and presents the result. One mutex guards all state: public methods lock
 * it, and PresentLocked and the surface helpers expect it to be held already.
 */
#include "viewer/app/dx_renderer.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

#include "media/overlay_painting.h"
#include "media/render_surfaces.h"
#include "media/surface_painter.h"
#include "platform/trace/notepad_trace.h"
#include "platform/video/planar_copy.h"
#include "viewer/core/pixel_convert.h"
#include "viewer/core/system_env.h"

namespace viewer {

using platform::video::FormatOf;
using platform::video::PixelFormat;
using platform::video::Rect;
using platform::video::Surface;

namespace {

QImage NewIcon() {
    // A transparent, premultiplied square kOverlayIconSize pixels on a side, so only the painted
    // pixels cover the picture.
    QImage icon(kOverlayIconSize, kOverlayIconSize, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    return icon;
}

QImage SpeakerIcon() {
    QImage icon = NewIcon();
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(240, 240, 240));
    const QPointF cone[] = {{5, 12}, {11, 12}, {18, 5}, {18, 27}, {11, 20}, {5, 20}};
    p.drawPolygon(cone, 6);
    p.setPen(QPen(QColor(240, 240, 240), 2.5));
    p.setBrush(Qt::NoBrush);
    // Qt measures angles in sixteenths of a degree, so these two arcs run from -60 to +60 degrees
    // and draw the sound waves to the right of the cone.
    p.drawArc(QRectF(14, 9, 10, 14), -60 * 16, 120 * 16);
    p.drawArc(QRectF(14, 5, 16, 22), -60 * 16, 120 * 16);
    return icon;
}

QImage MicIcon() {
    QImage icon = NewIcon();
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(240, 240, 240));
    p.drawRoundedRect(QRectF(11, 3, 10, 17), 5, 5);
    p.setPen(QPen(QColor(240, 240, 240), 2.5));
    p.setBrush(Qt::NoBrush);
    // A start of 180 degrees with a span of 180 degrees draws the lower half of the ellipse, which
    // forms the microphone's holder.
    p.drawArc(QRectF(7, 9, 18, 15), 180 * 16, 180 * 16);
    p.drawLine(QPointF(16, 24), QPointF(16, 29));
    p.drawLine(QPointF(10, 29), QPointF(22, 29));
    return icon;
}

// A disc with the item's word: amber for an event, red while it records.
QImage EventIconArt(const char* word, int form) {
    QImage icon = NewIcon();
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    // A nonzero form selects red, the recording look; zero selects amber.
    p.setBrush(form ? QColor(220, 30, 30) : QColor(240, 170, 20));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, kOverlayIconSize, kOverlayIconSize), Qt::AlignCenter,
               QString::fromLatin1(word));
    return icon;
}

QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

// Built again on every successful InitSurface. The events array is indexed by [item][form], with
// items in the order REC, MOT, SEN, REL, and a font is chosen by clip size.
struct CDxRenderer::Icons {
    QImage speaker = SpeakerIcon();
    QImage mic = MicIcon();
    std::array<std::array<QImage, 2>, 4> events{{
        {EventIconArt("REC", 0), EventIconArt("REC", 1)},
        {EventIconArt("MOT", 0), EventIconArt("MOT", 1)},
        {EventIconArt("SEN", 0), EventIconArt("SEN", 1)},
        {EventIconArt("REL", 0), EventIconArt("REL", 1)},
    }};
    std::array<QFont, 3> fonts = media::OverlayFonts(true);
};

CDxRenderer::CDxRenderer(std::unique_ptr<platform::video::VideoDevice> device)
    : m_device(std::move(device)) {}

CDxRenderer::~CDxRenderer() = default;

const char* CDxRenderer::InitSurface(platform::video::Presenter* window, Rect area, Rect display,
                                     uint32_t fourcc) {
    std::lock_guard lock(m_mutex);
    m_window = window;
    m_fourcc = fourcc;
    m_area = area;
    m_display = display;
    // Everything is drawn and presented only inside this clip, which ClipFor derives from the
    // display rectangle and the area's size.
    m_clip = ClipFor(display, area.Width(), area.Height());
    // The order of these checks decides which text is returned; nullptr at the end means success.
    if (!m_device || m_device->Faults().failCreate) {
        return kNoDisplayText;
    }
    // This has to be set before any surface is created, because both surface helpers pass it on to
    // CreateRenderSurface.
    m_useVideoMemory = !m_device->Faults().noVideoMemory;
    if (!window || m_device->Faults().failCooperativeLevel) {
        return kNoWindowText;
    }
    PixelInit(0);
    bool ok = true;
    // Only a 32-bit display is accepted, matching the BGRA back surface.
    if (m_device->Faults().displayBitsPerPixel != 32 || m_device->Faults().failClipper) {
        platform::NotepadTrace("%s", "Error in InitPrimarySurface()");
        ok = false;
    } else if (!InitBackSurface(m_back, area.Width(), area.Height())) {
        platform::NotepadTrace("%s", "InitRGBBackSurface failed\r\n");
        platform::NotepadTrace("%s", "Error in InitPrimarySurface()");
        ok = false;
    }
    // The first video surface is made only for a packed YUY2 or BGRA fourcc. Clearing
    // m_planarRefused lets DrawFrame try a YV12 surface again after each new InitSurface.
    const std::optional<PixelFormat> format = FormatOf(m_fourcc);
    m_planarRefused = false;
    if (ok && (!format || (*format != PixelFormat::kYUY2 && *format != PixelFormat::kBGRA) ||
               !InitOffScreenPlain(*format))) {
        platform::NotepadTrace("%s", "Error in InitOffScreenPlain()");
        ok = false;
    }
    if (!ok) {
        return kNoSurfaceText;
    }
    // The overlay state is reset: text lines are cleared and source 0 is a placeholder, so nothing
    // is shown as video until a frame arrives.
    m_lines = {};
    m_source = 0;
    m_sourceSize = {};
    m_speaker = false;
    m_mic = false;
    m_icons = std::make_unique<Icons>();
    return nullptr;
}

bool CDxRenderer::InitBackSurface(std::unique_ptr<Surface>& surface, int width, int height) {
    // The old surface is freed first, so the old and new surfaces never exist at the same time.
    surface.reset();
    surface = media::CreateRenderSurface(*m_device, {width, height, PixelFormat::kBGRA},
                                         m_useVideoMemory);
    return surface != nullptr;
}

bool CDxRenderer::InitOffScreenPlain(PixelFormat format) {
    m_video.reset();
    m_video = media::CreateRenderSurface(*m_device, {m_videoSize.width, m_videoSize.height, format},
                                         m_useVideoMemory);
    return m_video != nullptr;
}

void CDxRenderer::DrawFrame(const RendererPicture& picture) {
    std::lock_guard lock(m_mutex);
    // YV12 pictures are accepted whatever m_fourcc is, while any other fourcc must match it; a
    // rejected picture is dropped without a trace.
    const bool planar = picture.fourcc == platform::video::kFourCCYV12;
    if ((!planar && picture.fourcc != m_fourcc) || !m_back || !picture.pixels ||
        picture.width <= 0 || picture.height <= 0 || (planar && (!picture.u || !picture.v))) {
        return;
    }
    const PixelFormat packed = *FormatOf(m_fourcc);
    // A display without planar surfaces gets YV12 pictures converted whole into its own format.
    PixelFormat wanted = planar && !m_planarRefused ? PixelFormat::kYV12 : packed;
    // The surface is remade when the picture outgrows it or the wanted format changes. Once YV12
    // is refused, m_planarRefused stays true, so later frames go straight to the packed format
    // without asking again.
    if (picture.width > m_videoSize.width || picture.height > m_videoSize.height || !m_video ||
        m_video->Format() != wanted) {
        m_videoSize = GrownVideoSurface(m_videoSize, picture.width, picture.height);
        bool made = InitOffScreenPlain(wanted);
        if (!made && wanted == PixelFormat::kYV12) {
            m_planarRefused = true;
            wanted = packed;
            made = InitOffScreenPlain(wanted);
        }
        if (!made) {
            // On failure both the size and the surface are dropped, so the next frame starts again
            // from an empty surface.
            m_videoSize = {};
            m_video.reset();
            return;
        }
    }
    CopyIntoVideoSurface(picture);
    m_source = kImageVideo;
    m_sourceSize = {picture.width, picture.height};
    // The source rectangle is the picture's size, not the surface's, so only the filled part of a
    // larger surface is scaled into the clip.
    PresentLocked({0, 0, picture.width, picture.height});
    // Remembered as the size GetSnapshotSize reports.
    m_lastPicture = {picture.width, picture.height};
}

bool CDxRenderer::CopyIntoVideoSurface(const RendererPicture& picture) {
    uint8_t* memory = m_video->Lock();
    if (!memory) {
        return false;
    }
    bool copied = true;
    if (picture.fourcc == platform::video::kFourCCYV12) {
        // A zero stride means tightly packed rows: width for Y and (width+1)/2 for chroma, so a
        // width of 641 gives 321.
        const int yStride = picture.yStride > 0 ? picture.yStride : picture.width;
        const int chromaStride =
            picture.chromaStride > 0 ? picture.chromaStride : (picture.width + 1) / 2;
        if (m_video->Format() == PixelFormat::kYV12) {
            copied =
                platform::video::CopyYv12(*m_video, {picture.pixels, picture.v, picture.u, yStride,
                                                     chromaStride, picture.width, picture.height});
        } else {
            // Whole 2x2 blocks straight into the surface where the padded picture fits, so that
            // an odd last pixel pair is complete; else through the line-exact converter.
            const platform::video::Yv12Planes planes{picture.pixels, picture.v,    picture.u,
                                                     yStride,        chromaStride, picture.width,
                                                     picture.height};
            if (media::Yv12BlocksFit(*m_video, picture.width, picture.height)) {
                copied = m_converter.Convert(planes, m_video->Format(), memory, m_video->Pitch());
            } else {
                const auto convert =
                    m_video->Format() == PixelFormat::kBGRA ? ConvertToBgra : ConvertToYuy2;
                copied = convert(memory, m_video->Pitch(), picture.pixels, picture.u, picture.v,
                                 yStride, chromaStride, picture.width, picture.height);
            }
        }
    } else {
        // Two bytes per pixel for YUY2 and four for BGRA, so 640 YUY2 pixels make 1280 bytes. Rows
        // are copied one at a time because the surface pitch can be larger than a row.
        const size_t rowBytes =
            static_cast<size_t>(picture.width) * (m_fourcc == platform::video::kFourCCYUY2 ? 2 : 4);
        for (int row = 0; row < picture.height; ++row) {
            Pixels().lineCopy(memory + static_cast<size_t>(row) * m_video->Pitch(),
                              picture.pixels + row * rowBytes, rowBytes);
        }
    }
    m_video->Unlock();
    return copied;
}

void CDxRenderer::ClearVideoSurface() {
    if (!m_video) {
        return;
    }
    uint8_t* memory = m_video->Lock();
    if (!memory) {
        return;
    }
    if (m_video->Format() == PixelFormat::kYV12) {
        // Black: Y 16, Cb and Cr 128.
        const size_t lumaBytes = static_cast<size_t>(m_video->Pitch()) * m_video->Height();
        std::fill_n(memory, lumaBytes, uint8_t{16});
        std::fill_n(m_video->PlaneV(),
                    static_cast<size_t>(m_video->Pitch()) * m_video->ChromaRows(), uint8_t{128});
    } else if (m_video->Format() == PixelFormat::kYUY2) {
        ShrinkYuy2(memory, m_video->Pitch(), nullptr, 0, m_video->Width(), m_video->Height(), 1, 1);
    } else {
        ShrinkBgra(memory, m_video->Pitch(), nullptr, 0, m_video->Width(), m_video->Height(), 1, 1);
    }
    m_video->Unlock();
}

void CDxRenderer::ShowImage(int index) {
    std::lock_guard lock(m_mutex);
    // kImageVideo is live video and smaller indices are placeholders; asking again for the source
    // already shown, once it has a size, changes nothing.
    if (index < 0 || index > kImageVideo ||
        (index == m_source && m_sourceSize.width > 0 && m_sourceSize.height > 0)) {
        return;
    }
    if (index < kImageVideo) {
        m_sourceSize = {10, 10};
    } else {
        // Clearing keeps the previous picture from reappearing when video is selected again.
        ClearVideoSurface();
        m_sourceSize = {2048, 1536};
    }
    m_source = index;
    PresentLocked({0, 0, m_sourceSize.width, m_sourceSize.height});
}

void CDxRenderer::Redraw() {
    std::lock_guard lock(m_mutex);
    PresentLocked({0, 0, m_sourceSize.width, m_sourceSize.height});
}

// Sends the current back surface again without repainting; Redraw repaints from the source first.
void CDxRenderer::Present() {
    std::lock_guard lock(m_mutex);
    if (m_window && m_back && !m_clip.Empty()) {
        m_window->Present(m_back->Data(), m_back->Pitch(), {m_clip.Width(), m_clip.Height()});
    }
}

// The caller must already hold m_mutex.
void CDxRenderer::PresentLocked(const Rect& source) {
    if (!m_back || m_clip.Empty()) {
        return;
    }
    // Placeholder sources are not blitted here, because DrawOverlay fills the clip black for them.
    if (m_source == kImageVideo) {
        // A source outside the video surface (after a failed growth) is not drawn; the next
        // picture draws again.
        if (!m_video ||
            m_device->Blt(*m_back, m_clip, *m_video, source) != platform::video::BlitResult::kOk) {
            // A missing surface or a failed blit leaves a black clip instead of a stale frame.
            m_device->ColorFill(*m_back, m_clip, 0);
        }
    }
    // The overlay is painted after the blit, so text and icons lie on top of the picture.
    media::PaintOnSurface(*m_back, [this](QPainter& p) { DrawOverlay(p); });
    if (m_window) {
        m_window->Present(m_back->Data(), m_back->Pitch(), {m_clip.Width(), m_clip.Height()});
    }
}

void CDxRenderer::DrawOverlay(QPainter& p) {
    const QRect clip = ToQRect(m_clip);
    p.setClipRect(clip);
    const bool onScreenOrigin = m_offsetX == 0 && m_offsetY == 0;
    if (m_source < kImageVideo) {
        // The black stand-in pictures, stretched over the whole rectangle.
        p.fillRect(clip, Qt::black);
    } else if (m_icons) {
        p.setFont(m_icons->fonts[static_cast<size_t>(media::OverlayFontIndex(m_clip))]);
        auto shadowed = [&](int line, int flags) {
            media::DrawShadowedText(
                p, {m_clip.left + 2, m_clip.top + 2, m_clip.right, m_clip.bottom}, flags,
                QString::fromUtf8(m_lines[static_cast<size_t>(line)].c_str()));
        };
        if (!m_lines[0].empty()) {
            shadowed(0, Qt::AlignLeft | Qt::AlignTop);
        }
        if (!m_lines[1].empty()) {
            shadowed(1, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine);
        }
        if (!m_lines[3].empty()) {
            shadowed(3, Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine);
        }
        if (m_lines[2].find(kEventMarker) == std::string::npos) {
            if (!m_lines[2].empty()) {
                shadowed(2, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine);
            }
        } else {
            // Event icons start after the audio icons; with both speaker and mic on, x is left + 2
            // + 2 × kOverlayIconSize.
            int x = m_clip.left + 2 + (m_speaker ? kOverlayIconSize : 0) +
                    (m_mic ? kOverlayIconSize : 0);
            const int y = m_clip.bottom - kOverlayIconSize - 2;
            for (const EventIcon& icon : ParseEventIcons(m_lines[2])) {
                p.drawImage(x, y,
                            m_icons->events[static_cast<size_t>(icon.item)]
                                           [static_cast<size_t>(icon.form)]);
                x += kOverlayIconSize;
            }
        }
    }
    // The 3D frame: light top-left edges only where the picture starts at the client's origin.
    media::Draw3dRect(p, m_clip, onScreenOrigin ? Qt::white : Qt::black, Qt::black);
    // The audio icons sit on the same bottom row as the event icons; the mic moves one icon to the
    // right when the speaker is shown.
    if (m_icons) {
        const int y = m_clip.bottom - kOverlayIconSize - 2;
        if (m_speaker) {
            p.drawImage(m_clip.left + 2, y, m_icons->speaker);
        }
        if (m_mic) {
            p.drawImage(m_clip.left + 2 + (m_speaker ? kOverlayIconSize : 0), y, m_icons->mic);
        }
    }
}

void CDxRenderer::SetDisplayRect(Rect display) {
    std::lock_guard lock(m_mutex);
    m_display = display;
    // The clip is recomputed from the new display rectangle and the stored area. It is filled
    // black and presented at once, so the new region never shows old pixels while waiting for the
    // next frame.
    m_clip = ClipFor(display, m_area.Width(), m_area.Height());
    if (m_back && !m_clip.Empty()) {
        m_device->ColorFill(*m_back, m_clip, 0);
        if (m_window) {
            m_window->Present(m_back->Data(), m_back->Pitch(), {m_clip.Width(), m_clip.Height()});
        }
    }
}

// Only changes the frame colours at the next repaint; nothing is redrawn here.
void CDxRenderer::SetOffset(int x, int y) {
    std::lock_guard lock(m_mutex);
    m_offsetX = x;
    m_offsetY = y;
}

// Takes effect at the next paint; nothing is redrawn here.
void CDxRenderer::SetSpeakerIcon(bool on) {
    std::lock_guard lock(m_mutex);
    m_speaker = on;
}

void CDxRenderer::SetMicIcon(bool on) {
    std::lock_guard lock(m_mutex);
    m_mic = on;
}

std::string CDxRenderer::GetTextLine(int index) const {
    std::lock_guard lock(m_mutex);
    // An index outside 0 to 3 yields an empty string, and SetTextLine ignores such an index.
    return index >= 0 && index < 4 ? m_lines[static_cast<size_t>(index)] : std::string();
}

void CDxRenderer::SetTextLine(int index, std::string text) {
    std::lock_guard lock(m_mutex);
    if (index >= 0 && index < 4) {
        m_lines[static_cast<size_t>(index)] = std::move(text);
    }
}

SurfaceSize CDxRenderer::GetSnapshotSize() const {
    std::lock_guard lock(m_mutex);
    // Before any picture has been drawn, the snapshot takes the area's size.
    if (m_lastPicture.width != 0 && m_lastPicture.height != 0) {
        return m_lastPicture;
    }
    return {m_area.Width(), m_area.Height()};
}

std::optional<RendererSnapshot> CDxRenderer::CopySnapshot() {
    // GetSnapshotSize locks m_mutex itself, so it is called before the lock below is taken.
    const SurfaceSize size = GetSnapshotSize();
    std::lock_guard lock(m_mutex);
    if (!m_back || m_clip.Empty() || size.width <= 0 || size.height <= 0) {
        return std::nullopt;
    }
    std::unique_ptr<Surface> snapshot;
    if (!InitBackSurface(snapshot, size.width, size.height)) {
        return std::nullopt;
    }
    // Copies the clip into the whole snapshot surface, whose size is the picture's rather than the
    // clip's.
    if (m_device->Blt(*snapshot, snapshot->Bounds(), *m_back, m_clip) !=
        platform::video::BlitResult::kOk) {
        return std::nullopt;
    }
    RendererSnapshot out;
    out.width = size.width;
    out.height = size.height;
    // Copies into tight rows of 4 bytes per pixel, dropping the pitch padding; a width of 640
    // gives 2560 bytes per row.
    const size_t rowBytes = static_cast<size_t>(size.width) * 4;
    out.bgra.resize(rowBytes * size.height);
    for (int row = 0; row < size.height; ++row) {
        std::copy_n(snapshot->Data() + static_cast<size_t>(row) * snapshot->Pitch(), rowBytes,
                    out.bgra.data() + row * rowBytes);
    }
    return out;
}

// The device is kept. With no back surface, DrawFrame and PresentLocked return early until
// InitSurface runs again.
void CDxRenderer::Release() {
    std::lock_guard lock(m_mutex);
    m_video.reset();
    m_back.reset();
    m_icons.reset();
    m_window = nullptr;
}

SurfaceSize CDxRenderer::VideoSurfaceSize() const {
    std::lock_guard lock(m_mutex);
    return m_videoSize;
}

Rect CDxRenderer::ClipRect() const {
    std::lock_guard lock(m_mutex);
    return m_clip;
}

QImage CDxRenderer::BackImage() const {
    std::lock_guard lock(m_mutex);
    if (!m_back || m_clip.Empty()) {
        return {};
    }
    // as_const selects the const overload; copy gives an image with its own pixels, so it stays
    // valid after the lock is released.
    return media::SurfaceImage(std::as_const(*m_back)).copy(ToQRect(m_clip));
}

int CDxRenderer::Source() const {
    std::lock_guard lock(m_mutex);
    return m_source;
}

}  // namespace viewer
