#include "control/ui/dd_renderer.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "media/render_surfaces.h"
#include "media/surface_painter.h"
#include "platform/trace/notepad_trace.h"
#include "platform/video/planar_copy.h"

namespace control::ui {

using platform::video::BlitResult;
using platform::video::FormatOf;
using platform::video::FourCCOf;
using platform::video::MemoryKind;
using platform::video::PixelFormat;
using platform::video::Size;
using platform::video::Surface;
using platform::video::SurfaceDesc;

namespace {

// Clamps first and then truncates, so 254.9 becomes 254 and any negative value becomes 0.
uint8_t Clamp(double v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Two rectangles that do not overlap give an inverted result; every caller here tests Empty() on
// it before use.
Rect Intersect(const Rect& a, const Rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Rows of the overlay whose drawn part is bounded together: text in one corner and icons in
// another then key only their own bands, not the whole window between them.
constexpr int kInkBandRows = 16;

// The part of a BGRA surface's rectangle not in the key colour; empty when all of it is.
Rect InkBounds(const Surface& s, const Rect& r, uint32_t key) {
    // Starts inverted, with left at the right edge and top at the bottom, so the first non-key
    // pixel sets every side; when no pixel differs from the key it stays empty.
    Rect ink{r.right, r.bottom, r.left, r.top};
    for (int y = r.top; y < r.bottom; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(s.Data() + static_cast<size_t>(y) * s.Pitch());
        for (int x = r.left; x < r.right; ++x) {
            // Only the low 24 bits are compared, so the alpha byte never makes a pixel count as
            // ink.
            if ((row[x] & 0x00FFFFFFu) != key) {
                ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                       std::max(ink.bottom, y + 1)};
            }
        }
    }
    return ink.Empty() ? Rect{} : ink;
}

// A YV12 picture needs all three planes and strides that hold one row: a 7-pixel-wide picture
// needs a luma stride of at least 7 and a chroma stride of at least 4. A packed picture needs a
// known FourCC other than NV12, a packed pointer, and a stride of at least the width times 4 for
// BGRA or times 2 otherwise.
bool PictureReadable(const media::PictureDesc& p) {
    const int w = p.Width();
    if (p.FourCC() == platform::video::kFourCCYV12) {
        return p.Y() && p.U() && p.V() && p.YStride() >= w && p.ChromaStride() >= (w + 1) / 2;
    }
    const auto format = FormatOf(p.FourCC());
    const int bpp = format == PixelFormat::kBGRA ? 4 : 2;
    return format && *format != PixelFormat::kNV12 && p.Packed() && p.PackedStride() >= w * bpp;
}

}  // namespace

CDDrawRenderer::CDDrawRenderer(std::unique_ptr<platform::video::VideoDevice> device)
    : m_device(std::move(device)) {}

// Release drops every surface explicitly; m_device, declared first, is the last member destroyed.
CDDrawRenderer::~CDDrawRenderer() {
    Release();
}

// Every surface the renderer owns is made here with m_useVideoMemory, which nothing in this file
// changes from true.
std::unique_ptr<Surface> CDDrawRenderer::Create(SurfaceDesc desc) {
    return media::CreateRenderSurface(*m_device, desc, m_useVideoMemory);
}

// Sets a fixed 1280x960 video size and takes the screen size for the back surface, then stops at
// the first failing step and returns that step's text. The device checks come before any surface
// exists. A failure inside the image loop frees only that image; the video and back surfaces and
// the images already made stay until Release.
const char* CDDrawRenderer::Init(platform::video::Presenter* window) {
    m_window = window;
    m_videoWidth = 1280;
    m_videoHeight = 960;
    const Size screen = window ? window->ScreenSize() : Size{};
    m_backWidth = screen.width;
    m_backHeight = screen.height;
    if (!m_device || m_device->Faults().failCreate) {
        return "Error in DirectDrawCreate()";
    }
    if (!window || m_device->Faults().failCooperativeLevel) {
        return "Error in SetCooperativeLevel()";
    }
    // Only a 32-bit display passes this step.
    if (m_device->Faults().displayBitsPerPixel != 32 || m_device->Faults().failClipper) {
        return "Error in InitPrimarySurface()";
    }
    if (!InitOffScreenPlain()) {
        return "Error in InitOffScreenPlain()";
    }
    if (!InitRGBBackSurface()) {
        return "Error in InitRGBBackSurface()";
    }
    for (int i = 0; i < 4; ++i) {
        const QImage image = StandInImage(i);
        m_imageSizes[i] = {image.width(), image.height()};
        const auto format = FormatOf(m_videoFourCC);
        m_images[i] = Create({image.width(), image.height(), *format});
        if (!m_images[i] || !ConvertImageToSurface(i)) {
            m_images[i].reset();
            return "Error in InitImgSurface()";
        }
    }
    m_resources = std::make_unique<OverlayResources>();
    return nullptr;
}

// Frees every surface, the conversion buffer and the overlay resources and resets the view;
// m_window and the stored sizes are left as they were.
void CDDrawRenderer::Release() {
    m_conversion = {};
    for (auto& image : m_images) {
        image.reset();
    }
    m_video.reset();
    m_grab.reset();
    m_back.reset();
    m_backScalers.reset();
    m_overlay.reset();
    m_resources.reset();
    m_view.Reset();
    m_videoFourCC = 0;
}

// Rebuilds the video surface at the current video size, trying YV12, then YUY2, then BGRA, and
// keeps the first one the device creates. A zero size is not a failure: it leaves no video surface
// and returns true. For YUY2 or BGRA it also sizes the conversion buffer to the converter's padded
// width and height times the bytes per pixel.
bool CDDrawRenderer::InitOffScreenPlain() {
    m_conversion = {};
    m_conversionPitch = 0;
    m_video.reset();
    m_videoFourCC = 0;
    if (m_videoWidth == 0 || m_videoHeight == 0) {
        return true;
    }
    for (PixelFormat f : {PixelFormat::kYV12, PixelFormat::kYUY2, PixelFormat::kBGRA}) {
        m_video = Create({m_videoWidth, m_videoHeight, f});
        if (m_video) {
            m_videoFourCC = FourCCOf(f);
            break;
        }
    }
    if (!m_video) {
        return false;
    }
    if (m_video->Format() != PixelFormat::kYV12) {
        const int bpp = m_video->Format() == PixelFormat::kBGRA ? 4 : 2;
        m_conversionPitch = platform::video::Yv12Converter::PaddedWidth(m_videoWidth) * bpp;
        m_conversion.resize(static_cast<size_t>(m_conversionPitch) *
                            platform::video::Yv12Converter::PaddedHeight(m_videoHeight));
    }
    return true;
}

// Filling both surfaces with the key colour leaves the overlay fully transparent under keying.
// Clearing m_overlayInk and m_overlayClient makes the next Present redraw the overlay, because the
// client area can no longer match.
bool CDDrawRenderer::InitRGBBackSurface() {
    m_back.reset();
    m_overlay.reset();
    m_back = Create({m_backWidth, m_backHeight, PixelFormat::kBGRA});
    m_overlay = Create({m_backWidth, m_backHeight, PixelFormat::kBGRA});
    if (!m_back || !m_overlay) {
        return false;
    }
    m_overlay->SetColorKey(kKeyColour);
    m_overlayInk.clear();
    m_overlayClient = {};
    return m_device->ColorFill(*m_back, m_back->Bounds(), kKeyColour) == BlitResult::kOk &&
           m_device->ColorFill(*m_overlay, m_overlay->Bounds(), kKeyColour) == BlitResult::kOk;
}

bool CDDrawRenderer::ConvertImageToSurface(int index) {
    const QImage image = StandInImage(index).convertToFormat(QImage::Format_RGB888);
    m_imageSizes[index] = {image.width(), image.height()};
    const auto format = FormatOf(m_videoFourCC);
    if (!format || !m_images[index]) {
        return false;
    }
    auto temp =
        m_device->CreateSurface({image.width(), image.height(), *format, MemoryKind::kSystem});
    if (!temp) {
        return false;
    }
    uint8_t* base = temp->Lock();
    if (!base) {
        return false;
    }
    const int p = temp->Pitch();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* rgb = image.constScanLine(y);
        uint8_t* row = base + static_cast<size_t>(y) * p;
        for (int x = 0; x < image.width(); ++x) {
            const double r = rgb[x * 3];
            const double g = rgb[x * 3 + 1];
            const double b = rgb[x * 3 + 2];
            // Full-range BT.601 weights: white (255,255,255) gives luma 255 and both chroma values
            // 128.
            const uint8_t luma = Clamp(0.299 * r + 0.587 * g + 0.114 * b);
            const uint8_t cb = Clamp(-0.16874 * r - 0.33126 * g + 0.5 * b + 128);
            const uint8_t cr = Clamp(0.5 * r - 0.41869 * g - 0.08131 * b + 128);
            switch (*format) {
                case PixelFormat::kYV12:
                    row[x] = luma;
                    // Chroma is written only on even rows. Along a row, even x writes U and odd x
                    // writes V, each at index x/2 of a plane whose pitch is taken as half the luma
                    // pitch.
                    if (y % 2 == 0) {
                        const size_t at = static_cast<size_t>(y / 2) * (p / 2) + x / 2;
                        (x % 2 == 0 ? temp->PlaneU() : temp->PlaneV())[at] = x % 2 == 0 ? cb : cr;
                    }
                    break;
                case PixelFormat::kYUY2:
                    row[x * 2] = luma;
                    // Even pixels carry Cb and odd pixels carry Cr in the byte after their luma.
                    row[x * 2 + 1] = x % 2 == 0 ? cb : cr;
                    break;
                // BGRA byte order is B, G, R, then a zero fourth byte.
                default:
                    row[x * 4] = static_cast<uint8_t>(b);
                    row[x * 4 + 1] = static_cast<uint8_t>(g);
                    row[x * 4 + 2] = static_cast<uint8_t>(r);
                    row[x * 4 + 3] = 0;
                    break;
            }
        }
    }
    temp->Unlock();
    return m_device->Blt(*m_images[index], m_images[index]->Bounds(), *temp, temp->Bounds()) ==
           BlitResult::kOk;
}

// Copies the picture row by row into the locked video surface. The picture must already be in the
// surface's format and must not be larger than it, which DrawFrame ensures by growing the surface
// first.
bool CDDrawRenderer::CopyPicture(const media::PictureDesc& picture) {
    uint8_t* base = m_video->Lock();
    // A failed lock restores the surface so the next frame can try again, and this frame is
    // dropped.
    if (!base) {
        m_video->Restore();
        m_video->Unlock();
        return false;
    }
    const int p = m_video->Pitch();
    const int w = picture.Width();
    const int h = picture.Height();
    auto copyRows = [](uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, size_t bytes,
                       int rows) {
        for (int y = 0; y < rows; ++y) {
            std::memcpy(dst + static_cast<size_t>(y) * dstPitch,
                        src + static_cast<size_t>(y) * srcPitch, bytes);
        }
    };
    switch (m_video->Format()) {
        case PixelFormat::kBGRA:
            copyRows(base, p, picture.Packed(), picture.PackedStride(), static_cast<size_t>(w) * 4,
                     h);
            break;
        case PixelFormat::kYUY2:
            copyRows(base, p, picture.Packed(), picture.PackedStride(), static_cast<size_t>(w) * 2,
                     h);
            break;
        case PixelFormat::kYV12:
            platform::video::CopyYv12(*m_video, {picture.Y(), picture.V(), picture.U(),
                                                 picture.YStride(), picture.ChromaStride(), w, h});
            break;
        case PixelFormat::kNV12:
            break;
    }
    m_video->Unlock();
    return true;
}

// A picture in the surface's own FourCC is copied directly. Otherwise only YV12 input is
// converted, into the surface's YUY2 or BGRA; any other mismatch drops the picture.
bool CDDrawRenderer::ConvertOrCopyPicture(const media::PictureDesc& picture) {
    const int pw = picture.Width();
    const int ph = picture.Height();
    if (picture.FourCC() == m_videoFourCC) {
        return CopyPicture(picture);
    }
    if (picture.FourCC() != platform::video::kFourCCYV12) {
        return false;
    }
    const PixelFormat out = m_video->Format();
    const platform::video::Yv12Planes planes{
        picture.Y(), picture.V(), picture.U(), picture.YStride(), picture.ChromaStride(), pw, ph};
    // The converter writes whole 2x2 blocks: straight into the surface when the padded picture
    // fits it, else through the conversion buffer and a copy.
    if (media::Yv12BlocksFit(*m_video, pw, ph)) {
        uint8_t* base = m_video->Lock();
        if (!base) {
            m_video->Restore();
            return false;
        }
        const bool ok = m_converter.Convert(planes, out, base, m_video->Pitch());
        m_video->Unlock();
        return ok;
    }
    // The buffer was sized in InitOffScreenPlain for the padded video size, and DrawFrame has
    // already grown that size to cover this picture.
    if (!m_converter.Convert(planes, out, m_conversion.data(), m_conversionPitch)) {
        return false;
    }
    // The converted buffer is wrapped as a packed picture in the surface's FourCC, so CopyPicture
    // treats it like a native one.
    media::PictureDesc packed = picture;
    packed.SetFourCC(m_videoFourCC);
    packed.SetPacked(m_conversion.data(), m_conversionPitch);
    return CopyPicture(packed);
}

// Runs under the lock on the pipeline's thread and drops the picture silently on any failure.
void CDDrawRenderer::DrawFrame(const FrameDrawRecord& record) {
    std::lock_guard lock(m_mutex);
    const media::PictureDesc* picture = record.picture;
    if (!picture || picture->FourCC() == 0 || !m_device || !m_window) {
        return;
    }
    const int pw = picture->Width();
    const int ph = picture->Height();
    // The size comes from the stream: an absurd one must not become a gigabyte of surface.
    if (pw <= 0 || ph <= 0 || pw > kMaxPictureSide || ph > kMaxPictureSide) {
        platform::NotepadTrace("renderer: picture %dx%d dropped", pw, ph);
        return;
    }
    // The surface is remade when either side exceeds it, and it then takes exactly this picture's
    // size. After the initial 1280x960, a 1920x1080 picture makes it 1920x1080; a later 640x480
    // picture reuses it, and Present reads only its 640x480 corner through sourceWidth and
    // sourceHeight.
    if (m_videoWidth < pw || m_videoHeight < ph) {
        m_videoWidth = pw;
        m_videoHeight = ph;
        if (!InitOffScreenPlain()) {
            return;
        }
    }
    if (!m_video || !PictureReadable(*picture)) {
        return;
    }
    if (!ConvertOrCopyPicture(*picture)) {
        return;
    }
    // The overlay is redrawn when the previous source was not live video or when any of the four
    // text lines changed; otherwise Present reuses the ink bands from the last redraw.
    bool overlayDue = m_view.sourceIndex != RenderViewState::kLiveVideo;
    for (size_t i = 0; i < 4; ++i) {
        if (LineText(record.lines[i]) != LineText(m_view.lines[i])) {
            m_view.lines[i] = record.lines[i];
            overlayDue = true;
        }
    }
    m_view.sourceIndex = RenderViewState::kLiveVideo;
    m_view.sourceWidth = pw;
    m_view.sourceHeight = ph;
    // A hidden window still gets the picture copied, so the video surface is current when the
    // window shows again.
    if (m_window->IsVisible()) {
        Present(overlayDue || !m_overlay);
    }
}

Surface* CDDrawRenderer::Source() {
    if (m_view.sourceIndex == RenderViewState::kLiveVideo) {
        return m_video.get();
    }
    if (m_view.sourceIndex >= 0 && m_view.sourceIndex < 4) {
        return m_images[static_cast<size_t>(m_view.sourceIndex)].get();
    }
    return nullptr;
}

bool CDDrawRenderer::DrawOverlaySurface(Surface& surface, const Rect& c) {
    return media::PaintOnSurface(
        surface, [&](QPainter& painter) { DrawOverlay(painter, m_view, c, *m_resources); });
}

// Builds one frame. The source is blitted, scaled, onto the back surface over the client area
// clipped to the back size. The overlay is then brought up to date, its ink bands are keyed over
// the picture, and the back surface goes to the window.
void CDDrawRenderer::Present(bool freshOverlay) {
    Surface* source = Source();
    if (!source || !m_resources) {
        return;
    }
    // The window hands back the surface it showed before, which may be missing or of an older
    // back size.
    if (m_back && (m_back->Width() != m_backWidth || m_back->Height() != m_backHeight)) {
        m_back.reset();
    }
    if (!m_back) {
        m_back = Create({m_backWidth, m_backHeight, PixelFormat::kBGRA});
        if (!m_back) {
            return;
        }
    }
    // The scalers are taken from the first back surface and attached again to each surface the
    // window hands back.
    if (!m_backScalers) {
        m_backScalers = m_back->SharedScalers();
    }
    m_back->UseScalers(m_backScalers);
    const Size client = m_window->ClientSize();
    // A client larger than the back surface is clipped to it; EnsureBackSize grows the back
    // surface for that case.
    const Rect c = Intersect({0, 0, client.width, client.height}, m_back->Bounds());
    if (c.Empty()) {
        return;
    }
    const Rect whole{0, 0, m_view.sourceWidth, m_view.sourceHeight};
    Rect src = whole;
    if (m_view.zoomState == RenderViewState::kZoomed) {
        const Rect z = m_view.zoomRect;
        // Maps a zoom edge from reference coordinates to source pixels, rounds it, then clears the
        // low bit. With a 704-pixel source and a reference width of 640, an edge at 101 gives
        // 111.1, rounds to 111 and becomes 110.
        auto scale = [](int v, int extent, int reference) {
            return static_cast<int>(static_cast<double>(v) * extent / reference + 0.5) & ~1;
        };
        src = {scale(z.left, whole.right, kReferenceWidth),
               scale(z.top, whole.bottom, kReferenceHeight),
               scale(z.right, whole.right, kReferenceWidth),
               scale(z.bottom, whole.bottom, kReferenceHeight)};
        src = Intersect(src, whole);
        if (src.Empty()) {
            src = whole;
        }
    }
    BlitResult result = m_device->Blt(*m_back, c, *source, src);
    if (result == BlitResult::kSurfaceLost) {
        m_back->Restore();
        source->Restore();
        if (source != m_video.get()) {
            ConvertImageToSurface(m_view.sourceIndex);
            result = m_device->Blt(*m_back, c, *source, src);
        }
    }
    if (result != BlitResult::kOk) {
        return;
    }
    // With an overlay surface, the overlay is redrawn only when asked to or when the clipped
    // client area changed. Without one, the overlay is painted straight onto the back surface
    // every frame.
    if (m_overlay && (freshOverlay || c != m_overlayClient)) {
        if (m_device->ColorFill(*m_overlay, c, kKeyColour) != BlitResult::kOk ||
            !DrawOverlaySurface(*m_overlay, c)) {
            m_overlay->Restore();
            m_overlayClient = {};
            return;
        }
        m_overlayInk.clear();
        // A 100-row client is split into bands of rows 0-15, 16-31 and so on up to 96-99, and each
        // band gets its own ink rectangle.
        for (int top = c.top; top < c.bottom; top += kInkBandRows) {
            const Rect band{c.left, top, c.right, std::min(top + kInkBandRows, c.bottom)};
            if (const Rect ink = InkBounds(*m_overlay, band, kKeyColour); !ink.Empty()) {
                m_overlayInk.push_back(ink);
            }
        }
        m_overlayClient = c;
    } else if (!m_overlay && !DrawOverlaySurface(*m_back, c)) {
        return;
    }
    for (const Rect& band : m_overlayInk) {
        const Rect ink = Intersect(band, c);
        if (m_overlay && !ink.Empty() &&
            m_device->BltFastKeyed(*m_back, ink.left, ink.top, *m_overlay, ink) !=
                BlitResult::kOk) {
            m_overlay->Restore();
            m_overlayClient = {};
            return;
        }
    }
    // Handing the surface over instead of copying it saves a full-window copy per frame.
    m_window->PresentSurface(m_back, {c.Width(), c.Height()});
    // PresentSurface may leave m_back null or hand back a surface of another size; a new one is
    // made now, so the next frame does not have to make it.
    if (!m_back || m_back->Width() != m_backWidth || m_back->Height() != m_backHeight) {
        m_back = Create({m_backWidth, m_backHeight, PixelFormat::kBGRA});
    }
}

// The index must be 0 to 3 with its surface made, and showing the image already on screen does
// nothing. The view state is reset before the image's own size becomes the source size.
void CDDrawRenderer::ShowImage(int index) {
    std::lock_guard lock(m_mutex);
    if (index < 0 || index > 3 || !m_images[static_cast<size_t>(index)]) {
        return;
    }
    if (m_view.sourceIndex == index) {
        return;
    }
    m_view.Reset();
    m_view.sourceIndex = index;
    m_view.sourceWidth = m_imageSizes[static_cast<size_t>(index)].width;
    m_view.sourceHeight = m_imageSizes[static_cast<size_t>(index)].height;
    if (m_window->IsVisible()) {
        Present(true);
    }
}

// Presents again with a freshly drawn overlay; it does nothing while the view has no source or the
// window is hidden.
void CDDrawRenderer::Redraw() {
    std::lock_guard lock(m_mutex);
    if (m_window && m_view.HasSource() && m_window->IsVisible()) {
        Present(true);
    }
}

// Rebuilds the back and overlay surfaces when the client exceeds them on either side, and both
// sides then take the client's size: a 1920x1080 back with a 2560x900 client becomes 2560x900.
void CDDrawRenderer::EnsureBackSize() {
    std::lock_guard lock(m_mutex);
    if (!m_window) {
        return;
    }
    const Size client = m_window->ClientSize();
    if (client.width > m_backWidth || client.height > m_backHeight) {
        m_backWidth = client.width;
        m_backHeight = client.height;
        InitRGBBackSurface();
    }
}

// Handles three kinds of request. A null request frees the grab surface. A request without a
// buffer gets the source size back. A request with a buffer gets the source, scaled to the
// requested width and height, as a 40-byte header followed by 24-bit rows. Returns 1 on success
// and 0 on failure.
int CDDrawRenderer::Grab(GrabRequest* request) {
    std::lock_guard lock(m_mutex);
    if (!request) {
        m_grab.reset();
        m_grabWidth = m_grabHeight = 0;
        return 1;
    }
    if (!request->buffer) {
        request->width = m_view.sourceWidth;
        request->height = m_view.sourceHeight;
        return 1;
    }
    Surface* source = Source();
    const int w = request->width;
    const int h = request->height;
    if (!source || w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
        return 0;
    }
    if (!m_grab || m_grabWidth != w || m_grabHeight != h) {
        m_grab = Create({w, h, PixelFormat::kBGRA});
        m_grabWidth = m_grab ? w : 0;
        m_grabHeight = m_grab ? h : 0;
        if (!m_grab) {
            return 0;
        }
    }
    if (m_device->Blt(*m_grab, m_grab->Bounds(), *source,
                      {0, 0, m_view.sourceWidth, m_view.sourceHeight}) != BlitResult::kOk) {
        return 0;
    }
    // Rows are padded to four bytes, so the stride, not width * 3, steps between them.
    const int dibWidth = GrabDibWidth(w);
    const size_t stride = GrabDibStride(w);
    const size_t bytes = GrabBufferBytes(w, h);
    // The capacity is checked only after the blit, so a buffer that is too small still leaves the
    // grab surface made and sized.
    if (request->capacity < bytes) {
        return 0;
    }
    uint8_t* out = request->buffer;
    std::memset(out, 0, bytes);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    // The header follows the BITMAPINFOHEADER layout: size 40, width, height, planes, bit count,
    // and the image size at offset 20. Compression and the remaining fields stay zero from the
    // memset.
    put32(0, 40);
    put32(4, static_cast<uint32_t>(dibWidth));
    put32(8, static_cast<uint32_t>(h));
    out[12] = 1;   // planes
    out[14] = 24;  // bits per pixel
    put32(20, static_cast<uint32_t>(stride * h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = m_grab->Data() + static_cast<size_t>(y) * m_grab->Pitch();
        // Top-down asks for the picture's top row first; a DIB keeps its bottom row first.
        const int row = request->rowOrder < 0 ? y : h - 1 - y;
        uint8_t* dst = out + 40 + stride * static_cast<size_t>(row);
        for (int x = 0; x < w; ++x) {
            // Drops the fourth byte of each BGRA pixel and keeps the B, G, R order that the DIB
            // stores.
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    return 1;
}

// These accessors take the lock, so a test never reads a value halfway through a DrawFrame on
// another thread.
uint32_t CDDrawRenderer::VideoFourCC() const {
    std::lock_guard lock(m_mutex);
    return m_videoFourCC;
}

Size CDDrawRenderer::VideoSize() const {
    std::lock_guard lock(m_mutex);
    return {m_videoWidth, m_videoHeight};
}

size_t CDDrawRenderer::ConversionBufferBytes() const {
    std::lock_guard lock(m_mutex);
    return m_conversion.size();
}

bool CDDrawRenderer::UsesVideoMemory() const {
    std::lock_guard lock(m_mutex);
    return m_useVideoMemory;
}

}  // namespace control::ui
