#pragma once
// `CHalvorinDlg`: Halvorin's main window, a skinned dialog whose client area shows the channel's
// picture. It has no controls of its own: the pop-up menu on the right button, Enter (the session
// list) and F9 (the statistics line) reach everything, a left press anywhere drags it and a
// double click maximises it. What each command does is HalvorinWindowController's; this window
// builds the environment probe and the channel, shows the menu and the dialogs, and feeds the
// channel its own moves, paints and sizes.
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "media/volume.h"
#include "platform/qt/qt_dispatcher.h"
#include "platform/ui/prompt.h"
#include "viewer/app/session_list_dlg.h"
#include "viewer/app/skin_dialog.h"
#include "viewer/app/view_channel.h"
#include "viewer/core/halvorin_window_controller.h"
#include "viewer/core/mixer_watch.h"
#include "viewer/core/system_env.h"

class QMenu;

namespace viewer {

class CDriveTable;
class CSgIoPassThrough;

// What the window gives the channel it builds: the environment, itself as the channel's host
// (its client area), its message boxes and a dispatcher to the GUI thread; each outlives the
// channel.
struct ChannelContext {
    CSystemEnv& env;
    ChannelHost& host;
    platform::Prompt& prompt;
    platform::Dispatcher& dispatcher;
};

// Builds and initialises the channel; null when it cannot, and the window runs without one.
using ViewChannelFactory =
    std::function<std::unique_ptr<ViewChannelControl>(const ChannelContext& context)>;

struct HalvorinDlgSetup {
    ViewChannelFactory channel;
    // Nothing: Qt's screens, the session bus's screen saver, message boxes over the window.
    // Each must outlive the window.
    DisplaySystem* displays = nullptr;
    ScreenSaver* screenSaver = nullptr;
    platform::Prompt* prompt = nullptr;
    MixerOpener mixer = MixerWatch::DefaultMixer();
    // The session list's folder, finder and stand-ins; its prompt defaults to the window's.
    SessionListSetup sessions;
    HalvorinTiming timing;
};

class CHalvorinDlg final : public CSkinDialog, private HalvorinWindowView, private ChannelHost {
public:
    explicit CHalvorinDlg(HalvorinDlgSetup setup = {}, QWidget* parent = nullptr);
    ~CHalvorinDlg() override;

    HalvorinWindowController& Controller() { return m_controller; }
    ViewChannelControl* Channel() const { return m_channel.get(); }
    CSystemEnv* Environment() const { return m_env.get(); }
    bool Initialised() const { return m_initialised; }
    int TrayHeight() const { return m_trayHeight; }

    // The pop-up menu as the controller's state says now: actions carry their command id as data
    // and as objectName; the Sound sub-menu's objectName is "sound".
    std::unique_ptr<QMenu> BuildMenu();
    // Runs one command as a chosen menu item does.
    void RunCommand(int command);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // HalvorinWindowView
    std::optional<ConnectValues> RunSessionList() override;
    std::optional<ConnectValues> RunConnectDialog() override;
    void RedrawFrame() override;
    void PostCommand(int command) override;
    void EndDialog() override;
    // ChannelHost
    QWidget* VideoParent() override { return ClientArea(); }
    platform::video::Rect ClientRect() override;

    void OnInitDialog();
    int Setup(int on);
    void OnDestroy();
    void ShowCaption();
    QPoint ClientOrigin() const;

    HalvorinDlgSetup m_setup;
    std::unique_ptr<platform::Prompt> m_ownPrompt;
    platform::Prompt* m_prompt;
    std::unique_ptr<DisplaySystem> m_ownDisplays;
    std::unique_ptr<ScreenSaver> m_ownScreenSaver;
    HalvorinWindowController m_controller;
    platform::QtDispatcher m_dispatcher;
    std::unique_ptr<CSystemEnv> m_env;
    std::unique_ptr<CSgIoPassThrough> m_scsi;
    std::unique_ptr<CDriveTable> m_drives;
    MixerWatch m_mixer;
    std::unique_ptr<ViewChannelControl> m_channel;
    bool m_initialised = false;
    bool m_destroyed = false;
    int m_trayHeight = 0;
};

}  // namespace viewer
