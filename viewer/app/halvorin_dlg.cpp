/*
 * Runs the program's main window, whose client area hosts the camera channel. The constructor
 * builds the controller and calls OnInitDialog. OnInitDialog sizes the window, builds the display
 * and screen-saver environment, then calls Setup(1) to start the drive scan, pixel tables, clock,
 * mixer and channel. The right-click menu is rebuilt from the controller's state each time it
 * opens. Each chosen or posted command goes through RunCommand to the controller. Paint, move and
 * resize reach the channel only once m_initialised is set. The destructor's OnDestroy calls
 * Setup(0), which undoes this once.
 */
#include "viewer/app/halvorin_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "media/time_zone_clock.h"
#include "platform/qt/qt_prompt.h"
#include "platform/trace/notepad_trace.h"
#include "viewer/app/connect_dlg.h"
#include "viewer/app/qt_display_system.h"
#include "viewer/app/skin_store.h"
#include "viewer/core/drive_table.h"
#include "viewer/core/pixel_convert.h"
#include "viewer/core/sg_io_device.h"

namespace viewer {
namespace {

// The command number is stored as the action's data, which contextMenuEvent reads back, and as its
// object name. Only the Speaker and Mic items are made checkable, with their check taken from the
// controller's state.
QAction* AddCommand(QMenu& menu, const char* text, int command, const MenuItemState& state,
                    bool checkable) {
    QAction* action = menu.addAction(QString::fromUtf8(text));
    action->setData(command);
    action->setObjectName(QString::number(command));
    action->setEnabled(state.enabled);
    if (checkable) {
        action->setCheckable(true);
        action->setChecked(state.checked);
    }
    return action;
}

// A widget not yet placed on a screen falls back to the primary screen. That can still be null, so
// callers test the result.
const QScreen* ScreenOf(const QWidget& widget) {
    const QScreen* screen = widget.screen();
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

// m_prompt is the setup's prompt when one is given, otherwise the QtPrompt owned here. The
// controller is handed that same prompt.
CHalvorinDlg::CHalvorinDlg(HalvorinDlgSetup setup, QWidget* parent)
    : CSkinDialog(parent),
      m_setup(std::move(setup)),
      m_ownPrompt(m_setup.prompt ? nullptr : std::make_unique<platform::QtPrompt>(this, QString())),
      m_prompt(m_setup.prompt ? m_setup.prompt : m_ownPrompt.get()),
      m_controller(*this, *m_prompt, m_setup.timing),
      m_mixer(m_setup.mixer) {
    // The session list shares the setup's prompt when it has none of its own. If neither is given
    // it stays null.
    if (m_setup.sessions.prompt == nullptr) {
        m_setup.sessions.prompt = m_setup.prompt;
    }
    OnInitDialog();
}

CHalvorinDlg::~CHalvorinDlg() {
    OnDestroy();
}

void CHalvorinDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdString(m_controller.Title()));

    // Half the screen for the client area, the position left where it is.
    if (const QScreen* screen = ScreenOf(*this)) {
        const QSize size = screen->size();
        // MainWindowSize derives the window size from the screen's size. Only a resize is done, so
        // the window keeps its position.
        const WindowRect rect = MainWindowSize(size.width(), size.height());
        resize(rect.width, rect.height);
        // A hidden window gets its resize event only when shown; the channel needs the client
        // area's size before that.
        const SkinRect inner = Layout().client;
        ClientArea()->setGeometry(inner.left, inner.top, inner.Width(), inner.Height());
        const QRect window = frameGeometry();
        platform::NotepadTrace("MoveWindow : left=%d, top=%d, right=%d, bottom=%d\n", window.x(),
                               window.y(), window.x() + rect.width, window.y() + rect.height);
        platform::NotepadTrace("GetWindowRect : left=%d, top=%d, right=%d, bottom=%d\n", window.x(),
                               window.y(), window.x() + width(), window.y() + height());
        const QRect client = ClientArea()->geometry();
        platform::NotepadTrace("GetClientRect : left=%d, top=%d, right=%d, bottom=%d\n", 0, 0,
                               client.width(), client.height());
    }

    // The display system and screen saver are owned here only when the setup supplies none. m_env
    // must exist before Setup(1), which starts with m_env->CheckDisplays().
    if (m_setup.displays == nullptr) {
        m_ownDisplays = std::make_unique<QtDisplaySystem>();
    }
    if (m_setup.screenSaver == nullptr) {
        m_ownScreenSaver = std::make_unique<DbusScreenSaver>();
    }
    m_env = std::make_unique<CSystemEnv>(
        m_setup.displays ? *m_setup.displays : *m_ownDisplays,
        m_setup.screenSaver ? *m_setup.screenSaver : *m_ownScreenSaver, *m_prompt);

    // On failure Setup(0) releases the mixer and restores the environment. m_initialised stays
    // false, so later paint, move and resize events leave the channel alone, and the fonts and
    // tray height below are skipped.
    if (Setup(1) == 0) {
        // The window stays open without a channel: only the dialogs still open.
        Setup(0);
        ShowCaption();
        return;
    }
    m_initialised = true;
    ShowCaption();

    CGlobal& store = CGlobal::Instance();
    const QString face = QStringLiteral("Tahoma Bold");
    // Three fonts in slots 0, 1 and 2 share one face: 8 and 9 point plain, and 11 point with the
    // last flag set.
    store.CreateFont(this, 0, face, 8, false);
    store.CreateFont(this, 1, face, 9, false);
    store.CreateFont(this, 2, face, 11, true);

    // The task bar is whatever the window system keeps out of the screen's work area below it.
    if (const QScreen* screen = ScreenOf(*this)) {
        // The tray height is how far the available area's bottom lies above the screen's bottom.
        // For example, 1079 - 1039 gives 40. It is clamped at 0 when nothing is reserved below.
        m_trayHeight =
            std::max(0, screen->geometry().bottom() - screen->availableGeometry().bottom());
    }
    platform::NotepadTrace("Tray Height : %d\n", m_trayHeight);
}

// Setup(1) answers 0 when the display check fails, or when no channel is made (there is no factory
// or it returns null). The drive table is made once but rescanned on every call. If a channel
// already exists, the earlier steps still rerun before it returns 1.
int CHalvorinDlg::Setup(int on) {
    if (on != 0) {
        if (m_env->CheckDisplays() == 0) {
            return 0;
        }
        if (!m_drives) {
            m_scsi = std::make_unique<CSgIoPassThrough>();
            m_drives = std::make_unique<CDriveTable>(*m_scsi);
        }
        m_drives->Scan();
        PixelInit(0);
        media::CTimeZoneClock::Global();
        m_mixer.Init();
        if (m_channel) {
            return 1;
        }
        if (m_setup.channel) {
            // The channel gets the environment, this window as its host, the prompt and the
            // dispatcher.
            m_channel = m_setup.channel(
                ChannelContext{*m_env, static_cast<ChannelHost&>(*this), *m_prompt, m_dispatcher});
        }
        if (!m_channel) {
            return 0;
        }
        m_controller.SetChannel(m_channel.get());
        const QPoint origin = ClientOrigin();
        m_channel->SetWindowOrigin(origin.x(), origin.y());
        m_channel->SetDisplayReady(5);
        m_channel->ShowVideo();
        return 1;
    }
    m_mixer.Release();
    if (m_channel) {
        // The controller lets go of the channel before the channel is released and destroyed, so
        // it never holds a pointer to a freed channel. Setup(0) always answers 1.
        m_controller.SetChannel(nullptr);
        m_channel->SetDisplayReady(0);
        m_channel->Release();
        m_channel.reset();
    }
    m_env->Restore();
    return 1;
}

void CHalvorinDlg::OnDestroy() {
    // m_destroyed makes teardown run once and also makes RunCommand ignore any command that
    // arrives afterwards.
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    m_controller.OnDestroy();
    // Setup(0) needs m_env, so it is skipped when m_env was never built. The dispatcher is closed
    // only after the channel is gone.
    if (m_env) {
        Setup(0);
    }
    m_env.reset();
    m_dispatcher.Close();
    m_initialised = false;
}

platform::video::Rect CHalvorinDlg::ClientRect() {
    return {0, 0, ClientArea()->width(), ClientArea()->height()};
}

QPoint CHalvorinDlg::ClientOrigin() const {
    return ClientArea()->mapToGlobal(QPoint(0, 0));
}

void CHalvorinDlg::ShowCaption() {
    SetCaptionText(QString::fromStdString(m_controller.CaptionText()));
    m_controller.ClearCaptionDirty();
}

std::unique_ptr<QMenu> CHalvorinDlg::BuildMenu() {
    namespace cmd = halvorin_cmd;
    // The menu reflects the controller's state when it opens, including the record item's text,
    // which comes from state.recordText.
    const PopupMenuState state = m_controller.MenuState();
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("menu131"));
    AddCommand(*menu, "Sessions", cmd::kSessions, state.sessions, false);
    AddCommand(*menu, "Connect", cmd::kConnect, state.connect, false);
    AddCommand(*menu, "Disconnect", cmd::kDisconnect, state.disconnect, false);
    menu->addSeparator();
    QMenu* sound = menu->addMenu(QStringLiteral("Sound"));
    sound->setObjectName(QStringLiteral("sound"));
    sound->menuAction()->setEnabled(state.sound.enabled);
    AddCommand(*sound, "Speaker", cmd::kSpeaker, state.speaker, true);
    AddCommand(*sound, "Mic", cmd::kMic, state.mic, true);
    AddCommand(*menu, state.recordText.c_str(), cmd::kRecord, state.record, false);
    AddCommand(*menu, "Snapshot", cmd::kSnapshot, state.snapshot, false);
    AddCommand(*menu, "Web page", cmd::kWebPage, state.webPage, false);
    menu->addSeparator();
    AddCommand(*menu, "Exit", cmd::kExit, state.exit, false);
    return menu;
}

void CHalvorinDlg::RunCommand(int command) {
    if (m_destroyed) {
        return;
    }
    // The caption is rewritten only when the controller has marked it dirty.
    m_controller.OnCommand(command);
    if (m_controller.CaptionDirty()) {
        ShowCaption();
    }
}

void CHalvorinDlg::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    std::unique_ptr<QMenu> menu = BuildMenu();
    const QAction* chosen = menu->exec(event->globalPos());
    // Actions with no command data, such as the Sound submenu's own entry, are ignored. The menu
    // is destroyed before the command runs, so a command that opens a dialog or ends the window
    // does not run with it still alive.
    if (chosen != nullptr && chosen->data().isValid()) {
        const int command = chosen->data().toInt();
        menu.reset();
        RunCommand(command);
    }
}

void CHalvorinDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter is consumed here and never reaches CSkinDialog. F9 is passed on to the base
            // handler after the controller sees it.
            m_controller.OnEnterKey();
            event->accept();
            return;
        case Qt::Key_F9:
            m_controller.OnF9Key();
            break;
        default:
            break;
    }
    CSkinDialog::keyPressEvent(event);
}

void CHalvorinDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The controller's flag decides the new state. resizeEvent later sets that flag to match
        // what the window actually became.
        if (m_controller.ToggleMaximised()) {
            showMaximized();
        } else {
            showNormal();
        }
        event->accept();
        return;
    }
    CSkinDialog::mouseDoubleClickEvent(event);
}

void CHalvorinDlg::paintEvent(QPaintEvent* event) {
    CSkinDialog::paintEvent(event);
    if (m_initialised && m_channel) {
        m_channel->ShowVideo();
    }
}

void CHalvorinDlg::moveEvent(QMoveEvent* event) {
    CSkinDialog::moveEvent(event);
    if (m_initialised && m_channel) {
        const QPoint origin = ClientOrigin();
        m_channel->SetWindowOrigin(origin.x(), origin.y());
        m_channel->ShowVideoIfReady();
    }
}

void CHalvorinDlg::resizeEvent(QResizeEvent* event) {
    CSkinDialog::resizeEvent(event);
    // The type codes are 0 for normal, 1 for minimised and 2 for maximised. A minimise leaves the
    // maximised flag as it was, so the restore goes back to the earlier state.
    const int type = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    platform::NotepadTrace("CHalvorinDlg::OnSize(%d)\n", type);
    if (type == 2) {
        m_controller.SetMaximised(true);
    } else if (type == 0) {
        m_controller.SetMaximised(false);
    }
    if (m_initialised && m_channel) {
        m_channel->OnResize(type, nullptr);
    }
}

std::optional<ConnectValues> CHalvorinDlg::RunSessionList() {
    CListConnectDlg dialog(m_setup.sessions, this);
    dialog.exec();
    // A Result of 0 means nothing was chosen.
    if (dialog.Result() == 0) {
        return std::nullopt;
    }
    const SessionResult& result = dialog.Values();
    return ConnectValues{result.host,     result.port,   result.user,
                         result.password, result.stream, result.name};
}

std::optional<ConnectValues> CHalvorinDlg::RunConnectDialog() {
    // After a connect that failed the dialog shows what was typed, so it can be corrected.
    const auto& failed = m_controller.FailedValues();
    CConnectDialog dialog(ConnectMode::kQuick, failed.value_or(ConnectValues{}), m_setup.prompt,
                          this, failed.has_value());
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Values();
}

void CHalvorinDlg::RedrawFrame() {
    ShowCaption();
}

void CHalvorinDlg::PostCommand(int command) {
    // A command posted just before the window ended must not open a dialog over a closed window.
    QTimer::singleShot(0, this, [this, command] {
        if (isVisible()) {
            RunCommand(command);
        }
    });
}

void CHalvorinDlg::EndDialog() {
    EndFromCommand(QDialog::Rejected);
}

}  // namespace viewer
