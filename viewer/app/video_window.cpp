/*
 * Keeps one renderer behind a mutex and an active flag, plus, when opened onto a parent, a child
 * widget it draws into. Open replaces any earlier widget and renderer. The drawing calls reach the
 * renderer only while the window is active, but the icon, text and offset setters reach it
 * whenever it exists. Widget geometry is set directly on the GUI thread and posted to it from any
 * other thread. Snapshot copies the picture under the lock, then converts it, encodes it and names
 * the file with the lock released.
 */
#include "viewer/app/video_window.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "media/snapshot_files.h"
#include "platform/storage/stored_file.h"

namespace viewer {

using platform::video::Rect;

namespace {

// The grabbed picture as the shared JPEG writer takes it: a 24-bit bottom-up DIB.
std::vector<uint8_t> ToDib(const RendererSnapshot& shot) {
    // Rows of a 24-bit DIB are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes,
    // rounded up to 16.
    const size_t stride = (static_cast<size_t>(shot.width) * 3 + 3) & ~size_t{3};
    const size_t image = stride * shot.height;
    // A 40-byte info header comes first, then the pixels. Zero-filling leaves the row padding and
    // every header field not set below at 0. The code expects bgra to hold width × height × 4
    // bytes.
    std::vector<uint8_t> dib(40 + image, 0);
    // Writes v little-endian, lowest byte first.
    auto store32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    store32(0, 40);
    store32(4, static_cast<uint32_t>(shot.width));
    // A positive height marks the rows as stored bottom-up.
    store32(8, static_cast<uint32_t>(shot.height));
    dib[12] = 1;
    dib[14] = 24;
    store32(20, static_cast<uint32_t>(image));
    for (int row = 0; row < shot.height; ++row) {
        const uint8_t* s = shot.bgra.data() + static_cast<size_t>(row) * shot.width * 4;
        // Source row 0 lands in the last destination row: with a height of 3, row 0 goes to row 2.
        uint8_t* d = dib.data() + 40 + static_cast<size_t>(shot.height - 1 - row) * stride;
        for (int x = 0; x < shot.width; ++x) {
            // Blue, green and red keep their order, and the fourth byte of each source pixel is
            // dropped.
            d[x * 3] = s[x * 4];
            d[x * 3 + 1] = s[x * 4 + 1];
            d[x * 3 + 2] = s[x * 4 + 2];
        }
    }
    return dib;
}

// Bounds the search for a free snapshot name.
constexpr int kSnapshotNameTries = 1000;

std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The process id keeps the names of different processes apart, and the atomic counter keeps
    // apart concurrent snapshots in one process.
    return path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Gives false when no application object exists, so geometry changes are then posted rather than
// applied.
bool OnGuiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

CVideoWindow::CVideoWindow(platform::Prompt& prompt, DeviceFactory devices)
    : m_prompt(prompt), m_devices(std::move(devices)) {}

CVideoWindow::~CVideoWindow() {
    Close();
}

int CVideoWindow::Open(QWidget* parent, Rect area, Rect display, uint32_t fourcc) {
    // The widget must outlive the renderer's last presentation: an earlier one goes after it.
    {
        std::lock_guard lock(m_mutex);
        if (m_renderer) {
            m_renderer->Release();
            m_renderer.reset();
        }
    }
    // Deleting through the QPointer clears it, and a null pointer deletes nothing.
    delete m_widget.data();
    m_widget = new platform::video::PresenterWidget(parent);
    m_widget->setObjectName(QStringLiteral("videoWindow"));
    PlaceWidget(display);
    m_widget->show();
    return OpenRenderer(m_widget.data(), area, display, fourcc);
}

int CVideoWindow::Open(platform::video::Presenter* presenter, Rect area, Rect display,
                       uint32_t fourcc) {
    return OpenRenderer(presenter, area, display, fourcc);
}

int CVideoWindow::OpenRenderer(platform::video::Presenter* presenter, Rect area, Rect display,
                               uint32_t fourcc) {
    const char* error = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The old renderer is released here and destroyed when the new one replaces it in
        // m_renderer.
        if (m_renderer) {
            m_renderer->Release();
        }
        m_display = display;
        // The device comes from the injected factory when one was given, and is a default device
        // otherwise. The source rectangle is area's size placed at the origin.
        m_renderer = std::make_unique<CDxRenderer>(
            m_devices ? m_devices() : std::make_unique<platform::video::VideoDevice>());
        error = m_renderer->InitSurface(presenter, {0, 0, area.Width(), area.Height()}, display,
                                        fourcc);
    }
    // The renderer stays: it draws nothing, and every later call stays harmless.
    if (error) {
        // The prompt is shown after the lock is released, so nothing it does waits on m_mutex.
        m_prompt.Show(error);
        return 0;
    }
    return 1;
}

void CVideoWindow::Close() {
    {
        std::lock_guard lock(m_mutex);
        // Calling Close again, as the destructor does, changes nothing more: the renderer is
        // already empty and the QPointer already null.
        m_active = false;
        if (m_renderer) {
            m_renderer->Release();
            m_renderer.reset();
        }
    }
    delete m_widget.data();
}

void CVideoWindow::Activate() {
    std::lock_guard lock(m_mutex);
    m_active = true;
    if (m_renderer) {
        m_renderer->Present();
    }
}

void CVideoWindow::Deactivate() {
    std::lock_guard lock(m_mutex);
    m_active = false;
    if (m_renderer) {
        // Only the image index is passed on; later drawing calls are dropped until Activate runs.
        m_renderer->ShowImage(0);
    }
}

void CVideoWindow::DrawFrame(const RendererPicture& picture) {
    std::lock_guard lock(m_mutex);
    // Pictures that arrive while the window is inactive, or before Open, are dropped.
    if (m_active && m_renderer) {
        m_renderer->DrawFrame(picture);
    }
}

void CVideoWindow::ShowImage(int index) {
    std::lock_guard lock(m_mutex);
    if (m_active && m_renderer) {
        m_renderer->ShowImage(index);
    }
}

void CVideoWindow::Redraw() {
    std::lock_guard lock(m_mutex);
    if (m_active && m_renderer) {
        m_renderer->Redraw();
    }
}

void CVideoWindow::SetDisplayRect(Rect display) {
    {
        std::lock_guard lock(m_mutex);
        m_display = display;
        if (m_renderer) {
            m_renderer->SetDisplayRect(display);
        }
    }
    // The lock is released first because Redraw takes m_mutex itself, and std::mutex is not
    // recursive.
    PlaceWidget(display);
    Redraw();
}

void CVideoWindow::PlaceWidget(Rect display) {
    // A copy is taken so that a posted task finds it null if the widget is deleted before the task
    // runs.
    QPointer<platform::video::PresenterWidget> widget = m_widget;
    if (!widget) {
        return;
    }
    // A negative width or height becomes 0.
    const QRect geometry(display.left, display.top, std::max(display.Width(), 0),
                         std::max(display.Height(), 0));
    // The renderer hands the window the used part from its top-left; the widget sits there.
    if (OnGuiThread()) {
        widget->setGeometry(geometry);
        return;
    }
    // Any other thread posts the change to the GUI thread through m_gui.
    m_gui.Post([widget, geometry] {
        if (widget) {
            widget->setGeometry(geometry);
        }
    });
}

void CVideoWindow::SetOffset(int x, int y) {
    std::lock_guard lock(m_mutex);
    if (m_renderer) {
        m_renderer->SetOffset(x, y);
    }
}

void CVideoWindow::SetSpeakerIcon(bool on) {
    {
        std::lock_guard lock(m_mutex);
        if (m_renderer) {
            m_renderer->SetSpeakerIcon(on);
        }
    }
    // Called outside the lock for the same reason as in SetDisplayRect.
    Redraw();
}

void CVideoWindow::SetMicIcon(bool on) {
    std::lock_guard lock(m_mutex);
    if (m_renderer) {
        m_renderer->SetMicIcon(on);
    }
}

void CVideoWindow::SetTextLine(int line, std::string text, bool redraw) {
    std::lock_guard lock(m_mutex);
    if (!m_renderer || line < 0 || line > 3) {
        return;
    }
    // This compares before text is moved from, so setting the same text twice redraws only the
    // first time.
    const bool changed = m_renderer->GetTextLine(line) != text;
    m_renderer->SetTextLine(line, std::move(text));
    if (redraw && changed && m_active) {
        m_renderer->Redraw();
    }
}

void CVideoWindow::SetRegion(int region, const std::array<int, 5>& values) {
    std::lock_guard lock(m_mutex);
    // An index of 4 or more clears all four regions, and a negative index is ignored.
    if (region >= 4) {
        m_regions = {};
    } else if (region >= 0) {
        m_regions[static_cast<size_t>(region)] = values;
    }
}

media::SnapshotResult CVideoWindow::Snapshot(const std::string& path) {
    std::optional<RendererSnapshot> shot;
    {
        std::lock_guard lock(m_mutex);
        if (m_renderer) {
            shot = m_renderer->CopySnapshot();
        }
    }
    if (!shot || path.empty()) {
        // A missing renderer, a missing picture copy or an empty path each give ENODATA, with no
        // file written.
        return {ENODATA, {}};
    }
    // Encoding and writing happen outside the lock: pictures keep flowing meanwhile.
    const std::vector<uint8_t> dib = ToDib(*shot);
    const std::string temporary = TemporaryName(path);
    if (!media::WriteJpegFile(dib.data(), dib.size(), temporary, kSnapshotQuality)) {
        // Gives the write's errno when it is set, and EIO otherwise.
        return {errno != 0 ? errno : EIO, {}};
    }
    // The whole picture takes the first free name: one taken in the same second stays.
    media::SnapshotResult result{EEXIST, {}};
    // result starts at EEXIST so the loop runs at least once. Any other outcome of the move,
    // success included, ends the loop; after 1000 taken names the error stays EEXIST.
    for (int n = 1; result.error == EEXIST && n <= kSnapshotNameTries; ++n) {
        result.path = media::SnapshotNameForm(path, n);
        result.error = platform::MoveNoReplace(temporary, result.path);
    }
    if (result.error != 0) {
        // Every failure removes the temporary file and returns an empty path.
        std::remove(temporary.c_str());
        result.path.clear();
    }
    return result;
}

bool CVideoWindow::IsActive() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}

std::string CVideoWindow::TextLine(int line) const {
    std::lock_guard lock(m_mutex);
    // Without a renderer every line reads as empty.
    return m_renderer ? m_renderer->GetTextLine(line) : std::string();
}

Rect CVideoWindow::DisplayRect() const {
    std::lock_guard lock(m_mutex);
    return m_display;
}

}  // namespace viewer
