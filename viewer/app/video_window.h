#pragma once
// One output's picture: the renderer behind an active flag that gates drawing, overlay texts
// passed on only when they change, and JPEG snapshots of what is shown. Every call may come from
// any thread: the decode thread's pictures, the frame threads' texts and the GUI thread's
// rectangles and snapshots meet under one lock, and the window paints the copy it was handed on
// the GUI thread. Open and Close run on the GUI thread, Close before the parent window goes.
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/snapshot_files.h"

#include "platform/qt/presenter_widget.h"
#include "platform/qt/qt_dispatcher.h"
#include "platform/ui/prompt.h"
#include "viewer/app/dx_renderer.h"

namespace viewer {

using DeviceFactory = std::function<std::unique_ptr<platform::video::VideoDevice>()>;

inline constexpr int kSnapshotQuality = 100;

class CVideoWindow {
public:
    explicit CVideoWindow(platform::Prompt& prompt, DeviceFactory devices = {});
    ~CVideoWindow();
    CVideoWindow(const CVideoWindow&) = delete;
    CVideoWindow& operator=(const CVideoWindow&) = delete;

    // Shows the picture in a child of parent placed at the display rectangle. A start-up error
    // is shown once through the prompt and gives 0; the window then draws nothing.
    int Open(QWidget* parent, platform::video::Rect area, platform::video::Rect display,
             uint32_t fourcc);
    // The same onto a presenter the caller owns (tests, benches).
    int Open(platform::video::Presenter* presenter, platform::video::Rect area,
             platform::video::Rect display, uint32_t fourcc);
    void Close();
    void Activate();
    void Deactivate();
    void DrawFrame(const RendererPicture& picture);
    void ShowImage(int index);
    void Redraw();
    void SetDisplayRect(platform::video::Rect display);
    void SetOffset(int x, int y);
    void SetSpeakerIcon(bool on);
    void SetMicIcon(bool on);
    void SetTextLine(int line, std::string text, bool redraw);
    // Regions 0 to 3 store their five values; 4 or more empties all four. Nothing draws them.
    void SetRegion(int region, const std::array<int, 5>& values);
    // The picture as shown, overlay included, at the picture's size, as a JPEG at quality 100.
    // Written under a temporary name and moved to path, or to its first free " (n)" form when a
    // file has that name, never over it; a failure leaves no file (ENODATA: no picture).
    media::SnapshotResult Snapshot(const std::string& path);

    bool IsActive() const;
    std::string TextLine(int line) const;
    platform::video::Rect DisplayRect() const;
    // The widget the picture shows in, when opened onto a parent (GUI thread).
    platform::video::PresenterWidget* Widget() const { return m_widget.data(); }

private:
    void PlaceWidget(platform::video::Rect display);
    int OpenRenderer(platform::video::Presenter* presenter, platform::video::Rect area,
                     platform::video::Rect display, uint32_t fourcc);

    platform::Prompt& m_prompt;
    DeviceFactory m_devices;
    mutable std::mutex m_mutex;
    std::unique_ptr<CDxRenderer> m_renderer;
    QPointer<platform::video::PresenterWidget> m_widget;
    bool m_active = false;
    platform::video::Rect m_display;
    std::array<std::array<int, 5>, 4> m_regions{};
    platform::QtDispatcher m_gui;  // last: closed first
};

}  // namespace viewer
