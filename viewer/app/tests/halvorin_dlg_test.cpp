// Halvorin's main window on one offscreen 1280 x 1024 screen, with a channel that only records
// what it is asked: the menu built from the window's state, the keys, the drag with its edge snap,
// the size, and the order things are torn down in.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qt/ip_address_edit.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
#include "testing/recording_fakes.h"
#include "testing/temp_folder.h"
#include "viewer/app/connect_dlg.h"
#include "viewer/app/halvorin_dlg.h"
#include "viewer/app/session_list_dlg.h"
#include "viewer/app/skin_store.h"
#include "viewer/core/system_env.h"

namespace viewer {
namespace {

using testing_support::RecordingPrompt;
namespace cmd = halvorin_cmd;

// Set in main to a temporary folder; each setup stores sessions under it.
testing_support::TempFolder* g_folder = nullptr;
// Upper bound in milliseconds for every ProcessUntil wait that must come true.
constexpr int kBoundMs = 10000;
using testing_support::ProcessUntil;

using Log = std::vector<std::string>;

// Records calls as exact strings in a shared Log, in call order, and tests compare whole
// sequences. Connect returns connectResult; a non-zero value is what the failed-connect test uses.
// HasAudio returns audio. SetRecord logs and also flips recording, which Recording then reports.
// Window origin, shows and resizes are kept in fields rather than logged.
class FakeChannel final : public ViewChannelControl {
public:
    explicit FakeChannel(Log& log) : m_log(log) {}
    // The log form is "Connect host:port/stream", which tests search for.
    int Connect(_CHANNEL_INFO* block) override {
        m_log.push_back("Connect " + std::string(block->host) + ":" + std::to_string(block->port) +
                        "/" + block->stream);
        return connectResult;
    }
    int Disconnect() override {
        m_log.emplace_back("Disconnect");
        return 0;
    }
    int HasAudio() override { return audio; }
    int SetSpeaker(int on) override {
        m_log.push_back("SetSpeaker " + std::to_string(on));
        return 0;
    }
    int SetMic(int on) override {
        m_log.push_back("SetMic " + std::to_string(on));
        return 0;
    }
    void SetRecord(int on) override {
        m_log.push_back("SetRecord " + std::to_string(on));
        recording = on != 0;
    }
    bool Recording() const override { return recording; }
    bool recording = false;
    void TakeSnapshot() override { m_log.emplace_back("TakeSnapshot"); }
    int OpenWebPage(const std::string& host) override {
        m_log.push_back("OpenWebPage " + host);
        return 0;
    }
    void ToggleStatistics() override { m_log.emplace_back("ToggleStatistics"); }
    void SetDisplayReady(int mode) override {
        m_log.push_back("SetDisplayReady " + std::to_string(mode));
    }
    void SetWindowOrigin(int x, int y) override { origin = QPoint(x, y); }
    void ShowVideo() override { ++shows; }
    void ShowVideoIfReady() override { ++shows; }
    void OnResize(int sizeType, const PictureRect* rect) override {
        resizes.push_back(sizeType);
        // Every resize the window reports comes without a picture rectangle.
        EXPECT_EQ(rect, nullptr);
    }
    int Release() override {
        m_log.emplace_back("Release");
        return 0;
    }

    int connectResult = 0;
    int audio = 1;
    QPoint origin;
    int shows = 0;
    std::vector<int> resizes;

private:
    Log& m_log;
};

// One 1280 x 1024 primary monitor at 32 bits, matching the offscreen screen set up in main.
// Clearing present makes Adapter return nothing, which the display-check test uses.
class FakeDisplays final : public DisplaySystem {
public:
    std::optional<AdapterIdentity> Adapter() override {
        if (!present) {
            return std::nullopt;
        }
        return AdapterIdentity{"card0", "", 0x8086, 1};
    }
    std::optional<VideoMemory> QueryVideoMemory() override { return std::nullopt; }
    std::vector<MonitorInfo> Monitors() override {
        return {MonitorInfo{{0, 0, 1280, 1024}, true, true, 32}};
    }
    platform::video::Rect VirtualScreen() override { return {0, 0, 1280, 1024}; }
    bool present = true;
};

// Always reports an active screen saver and logs Inhibit and Allow, so the teardown order can be
// checked.
class FakeScreenSaver final : public ScreenSaver {
public:
    explicit FakeScreenSaver(Log& log) : m_log(log) {}
    bool IsActive() override { return true; }
    void Inhibit() override { m_log.emplace_back("Inhibit"); }
    void Allow() override { m_log.emplace_back("Allow"); }

private:
    Log& m_log;
};

// Acts on each modal dialog of type T that opens while the returned watch lives.
template <class T>
class ModalWatch {
public:
    explicit ModalWatch(std::function<void(T&)> act) : m_act(std::move(act)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
                dialog != nullptr && dialog != m_last) {
                m_last = dialog;
                ++seen;
                m_act(*dialog);
            }
        });
        m_timer.start(10);
    }
    int seen = 0;

private:
    std::function<void(T&)> m_act;
    QTimer m_timer;
    T* m_last = nullptr;
};

class HalvorinDlgTest : public ::testing::Test {
protected:
    // Each test gets a freshly loaded skin, released again after it.
    void SetUp() override { CGlobal::Instance().LoadBitmaps(DrawSkinBitmap); }
    void TearDown() override { CGlobal::Instance().Release(); }

    // The channel factory counts builds, notes the video parent and client rectangle the window
    // offers, and keeps a raw pointer to the channel whose ownership it hands to the window. The
    // mixer factory returns an empty pointer, and sleep does nothing, so timed waits return at
    // once.
    HalvorinDlgSetup MakeSetup() {
        HalvorinDlgSetup setup;
        setup.channel = [this](const ChannelContext& context) {
            ++built;
            clientSeen = context.host.VideoParent();
            clientRect = context.host.ClientRect();
            auto made = std::make_unique<FakeChannel>(log);
            made->audio = audio;
            channel = made.get();
            return made;
        };
        setup.displays = &displays;
        setup.screenSaver = &screenSaver;
        setup.prompt = &prompt;
        setup.mixer = [] { return std::shared_ptr<platform::audio::MixerDevice>(); };
        setup.sessions.baseFolder = g_folder->Path();
        setup.timing.sleep = [](std::chrono::milliseconds) {};
        return setup;
    }

    static void Connect(CHalvorinDlg& window) {
        window.Controller().ConnectWith({"127.0.0.1", "8554", "admin", "secret", "cam", ""});
    }

    Log log;
    RecordingPrompt prompt;
    FakeDisplays displays;
    FakeScreenSaver screenSaver{log};
    FakeChannel* channel = nullptr;
    QWidget* clientSeen = nullptr;
    platform::video::Rect clientRect;
    int built = 0;
    int audio = 1;
};

// Menu actions are found by an object name equal to their command number.
QAction* Item(QMenu& menu, int command) {
    return menu.findChild<QAction*>(QString::number(command));
}

TEST_F(HalvorinDlgTest, OpensHalfTheScreenWithTheChannelInItsClientArea) {
    CHalvorinDlg window(MakeSetup());
    window.show();
    ASSERT_TRUE(window.Initialised());
    ASSERT_EQ(built, 1);
    EXPECT_EQ(clientSeen, window.ClientArea());
    EXPECT_EQ(clientRect, (platform::video::Rect{0, 0, 640, 512}));
    // Client 640 x 512 plus 4 pixels of width and 27 of height for the skin's border and caption
    // gives 644 x 539.
    EXPECT_EQ(window.size(), QSize(1280 / 2 + 4, 1024 / 2 + 27));
    EXPECT_EQ(window.ClientArea()->size(), QSize(640, 512));
    EXPECT_EQ(window.CaptionText().toStdString(), "Halvorin v1.1.0");
    EXPECT_EQ(window.windowTitle().toStdString(), "Halvorin v1.1.0");
    EXPECT_EQ(channel->origin, window.ClientArea()->mapToGlobal(QPoint(0, 0)));
    // Opening only inhibits the screen saver and readies the display; window origin and shows are
    // kept outside the log.
    EXPECT_EQ(log, (Log{"Inhibit", "SetDisplayReady 5"}));
    EXPECT_GT(channel->shows, 0);
    EXPECT_TRUE(prompt.shown.empty());
}

// Disconnected, everything but the two dialogs and Exit is grayed; connected, Sound follows the
// channel's audio and Record names its way off.
TEST_F(HalvorinDlgTest, MenuFollowsConnectedAudioAndRecord) {
    struct Case {
        bool connected, audio, record;
    };
    // The one disconnected case has everything off. The rest cover audio on and off, with and
    // without recording.
    for (const Case c :
         {Case{false, false, false}, Case{true, false, false}, Case{true, true, false},
          Case{true, true, true}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.connected << c.audio << c.record);
        audio = c.audio ? 1 : 0;
        CHalvorinDlg window(MakeSetup());
        if (c.connected) {
            Connect(window);
        }
        if (c.record) {
            window.RunCommand(cmd::kRecord);
        }
        std::unique_ptr<QMenu> menu = window.BuildMenu();
        // The two dialogs and Exit stay enabled whatever the connection.
        for (int always : {cmd::kSessions, cmd::kConnect, cmd::kExit}) {
            EXPECT_TRUE(Item(*menu, always)->isEnabled());
        }
        for (int live : {cmd::kDisconnect, cmd::kRecord, cmd::kSnapshot, cmd::kWebPage}) {
            EXPECT_EQ(Item(*menu, live)->isEnabled(), c.connected) << live;
        }
        auto* sound = menu->findChild<QMenu*>(QStringLiteral("sound"));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->menuAction()->isEnabled(), c.connected);
        // Sound sits at position 4, after the first separator.
        EXPECT_EQ(menu->actions().at(4), sound->menuAction());
        EXPECT_TRUE(menu->actions().at(3)->isSeparator());
        // Disconnected, the Sound submenu itself is grayed but its items report enabled.
        // Connected, they follow the channel's audio.
        const bool sounding = !c.connected || c.audio;
        EXPECT_EQ(Item(*sound, cmd::kSpeaker)->isEnabled(), sounding);
        EXPECT_EQ(Item(*sound, cmd::kMic)->isEnabled(), sounding);
        EXPECT_EQ(Item(*sound, cmd::kSpeaker)->isChecked(), c.connected && c.audio);
        EXPECT_FALSE(Item(*sound, cmd::kMic)->isChecked());
        EXPECT_EQ(Item(*menu, cmd::kRecord)->text(),
                  c.record && c.connected ? "Record Off" : "Record");
        EXPECT_EQ(Item(*menu, cmd::kRecord)->data().toInt(), cmd::kRecord);
    }
}

TEST_F(HalvorinDlgTest, ConnectShowsTheAddressInTheCaptionAndDisconnectTakesItBack) {
    CHalvorinDlg window(MakeSetup());
    window.show();
    Connect(window);
    window.RunCommand(cmd::kRecord);
    // Connect runs outside RunCommand here; the next command shows its caption.
    window.RunCommand(cmd::kSnapshot);
    EXPECT_EQ(window.CaptionText().toStdString(), "rtsp://127.0.0.1:8554/cam");
    log.clear();
    window.RunCommand(cmd::kDisconnect);
    // Disconnect first stops recording, then the speaker, then disconnects the channel.
    EXPECT_EQ(log, (Log{"SetRecord 0", "SetSpeaker 0", "Disconnect"}));
    EXPECT_EQ(window.CaptionText().toStdString(), "Halvorin v1.1.0");
}

TEST_F(HalvorinDlgTest, EnterOpensTheSessionListOnlyWithoutADialogOpen) {
    CHalvorinDlg window(MakeSetup());
    window.show();
    // Rejects each session list as soon as it is seen, so the key press returns to the main
    // window.
    ModalWatch<CListConnectDlg> sessions([](CListConnectDlg& d) { d.done(QDialog::Rejected); });
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return sessions.seen == 1; }, kBoundMs));
    EXPECT_FALSE(window.Controller().ModalOpen());

    // Enter on the main window while the connect dialog is up is dropped, not queued.
    bool pressed = false;
    ModalWatch<CConnectDialog> connect([&](CConnectDialog& d) {
        QTest::keyClick(&window, Qt::Key_Enter);
        pressed = true;
        d.done(QDialog::Rejected);
    });
    window.RunCommand(cmd::kConnect);
    ASSERT_TRUE(pressed);
    // A predicate that never holds just spins the event loop for 300 ms, long enough for a queued
    // session list to appear.
    ProcessUntil([] { return false; }, 300);
    EXPECT_EQ(sessions.seen, 1);
    EXPECT_TRUE(window.isVisible());
}

// Enter followed at once by Exit: the session list never opens over the ended window.
TEST_F(HalvorinDlgTest, EnterJustBeforeExitOpensNothing) {
    CHalvorinDlg window(MakeSetup());
    ModalWatch<CListConnectDlg> sessions([](CListConnectDlg& d) { d.done(QDialog::Rejected); });
    // Return and Exit are sent in the same callback, inside exec, so anything Return queued would
    // run after the window has ended.
    QTimer::singleShot(0, &window, [&] {
        QTest::keyClick(&window, Qt::Key_Return);
        window.RunCommand(cmd::kExit);
    });
    EXPECT_EQ(window.exec(), QDialog::Rejected);
    ProcessUntil([] { return false; }, 300);
    EXPECT_EQ(sessions.seen, 0);
}

TEST_F(HalvorinDlgTest, EscapeAndCloseRequestsLeaveTheWindowOpenAndF9ReachesTheChannel) {
    CHalvorinDlg window(MakeSetup());
    bool ended = false;
    QObject::connect(&window, &QDialog::finished, [&] { ended = true; });
    window.show();
    log.clear();
    QTest::keyClick(&window, Qt::Key_Escape);
    // Escape, close() and Alt+F4 reach the window without ending it or calling the channel.
    window.close();
    QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(log.empty());
    QTest::keyClick(&window, Qt::Key_F9);
    EXPECT_EQ(log, Log{"ToggleStatistics"});
}

// A press anywhere in the picture drags the window; within 10 pixels of an edge it lands on it.
TEST_F(HalvorinDlgTest, DragFromTheClientAreaSnapsToTheScreenEdges) {
    CHalvorinDlg window(MakeSetup());
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.pos(), QPoint(100, 100));
    QWidget* client = window.ClientArea();
    const QPoint grip(50, 40);
    const QPoint pressAt = client->mapToGlobal(grip);
    // Distance from the window's top-left corner to the press point. Adding it to a proposed
    // window position gives the mouse position that should put the window there.
    const QPoint offset = pressAt - window.pos();
    auto send = [&](QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, client->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(client, &event);
    };
    send(QEvent::MouseButtonPress, pressAt, Qt::LeftButton);
    struct Case {
        QPoint proposed, expected;
    };
    const int w = window.width();
    const int h = window.height();
    // With the 644 x 539 window, (7, 3) is within 10 of the top-left and lands on (0, 0). (631,
    // 475) is 5 and 10 from the right and bottom edges and lands on (636, 485). At 11 pixels the
    // proposal stays where it is.
    for (const Case c : {Case{{300, 200}, {300, 200}}, Case{{7, 3}, {0, 0}},
                         Case{{1280 - w - 5, 1024 - h - 10}, {1280 - w, 1024 - h}},
                         Case{{1280 - w - 11, 1024 - h - 11}, {1280 - w - 11, 1024 - h - 11}}}) {
        send(QEvent::MouseMove, c.proposed + offset, Qt::LeftButton);
        EXPECT_EQ(window.pos(), c.expected) << c.proposed.x() << "," << c.proposed.y();
    }
    send(QEvent::MouseButtonRelease, window.pos() + offset, Qt::NoButton);
    const QPoint settled = window.pos();
    // After the release a move with no button held drags nothing.
    send(QEvent::MouseMove, QPoint(400, 400), Qt::NoButton);
    EXPECT_EQ(window.pos(), settled);
    // The channel's origin follows the client area's new place on screen.
    EXPECT_EQ(channel->origin, client->mapToGlobal(QPoint(0, 0)));
}

TEST_F(HalvorinDlgTest, DoubleClickMaximisesAndRestoresWithTheChannelTold) {
    CHalvorinDlg window(MakeSetup());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    channel->resizes.clear();
    QTest::mouseDClick(window.ClientArea(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    ASSERT_TRUE(ProcessUntil([&] { return !channel->resizes.empty(); }, kBoundMs));
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(window.Controller().Maximised());
    // The channel is told size type 2 on maximising and 0 on restoring.
    EXPECT_EQ(channel->resizes.back(), 2);
    channel->resizes.clear();
    QTest::mouseDClick(window.ClientArea(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    ASSERT_TRUE(ProcessUntil([&] { return !channel->resizes.empty(); }, kBoundMs));
    EXPECT_FALSE(window.isMaximized());
    EXPECT_FALSE(window.Controller().Maximised());
    EXPECT_EQ(channel->resizes.back(), 0);
}

// Exit ends the modal loop; the window going away disconnects before the channel is released,
// and the screen saver comes back last.
TEST_F(HalvorinDlgTest, ExitEndsTheWindowAndTearDownRunsInOrder) {
    auto window = std::make_unique<CHalvorinDlg>(MakeSetup());
    Connect(*window);
    // Exit is sent from inside exec so that it ends a running modal loop.
    QTimer::singleShot(0, window.get(), [&] { window->RunCommand(cmd::kExit); });
    EXPECT_EQ(window->exec(), QDialog::Rejected);
    log.clear();
    // Destroying the window does all the teardown: disconnect, display unready, release, then
    // screen saver allowed.
    window.reset();
    EXPECT_EQ(log, (Log{"Disconnect", "SetDisplayReady 0", "Release", "Allow"}));
}

// The skin's close button ends the window too (a press and release on it).
TEST_F(HalvorinDlgTest, SkinCloseButtonEndsTheWindow) {
    CHalvorinDlg window(MakeSetup());
    QTimer::singleShot(0, &window, [&] {
        const SkinRect close = window.Layout().closeHit;
        // closeHit is in window coordinates; its centre is pressed and released, as a click on the
        // button.
        const QPoint at((close.left + close.right) / 2, (close.top + close.bottom) / 2);
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, at);
    });
    EXPECT_EQ(window.exec(), QDialog::Rejected);
}

// Without a usable display the window still opens, without a channel: commands do nothing and
// the connect dialog's values connect nothing.
TEST_F(HalvorinDlgTest, FailedDisplayCheckLeavesAWindowWithoutAChannel) {
    // No adapter, so no channel is built, and the prompt shows kNoDisplayText once.
    displays.present = false;
    CHalvorinDlg window(MakeSetup());
    window.show();
    EXPECT_FALSE(window.Initialised());
    EXPECT_EQ(window.Channel(), nullptr);
    EXPECT_EQ(built, 0);
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{kNoDisplayText}));
    Connect(window);
    // Each command, and F9 below, must do nothing without a channel; the controller stays
    // disconnected and the caption unchanged.
    for (int command : {cmd::kSpeaker, cmd::kMic, cmd::kRecord, cmd::kSnapshot, cmd::kWebPage,
                        cmd::kDisconnect}) {
        window.RunCommand(command);
    }
    QTest::keyClick(&window, Qt::Key_F9);
    EXPECT_FALSE(window.Controller().Connected());
    EXPECT_EQ(window.CaptionText().toStdString(), "Halvorin v1.1.0");
}

// The values of the connect dialog, filled as a user would, reach the channel.
TEST_F(HalvorinDlgTest, ConnectDialogValuesReachTheChannel) {
    CHalvorinDlg window(MakeSetup());
    window.show();
    namespace cid = connect_id;
    std::string stream;
    ModalWatch<CConnectDialog> connect([&](CConnectDialog& d) {
        // Fields are found by object names made from their connect_id numbers.
        d.findChild<platform::IpAddressEdit*>(QString::number(cid::kAddress))
            ->SetOctets(Octets{127, 0, 0, 1});
        d.findChild<QLineEdit*>(QString::number(cid::kPort))->setText("8554");
        // The stream is whatever the combo shows by default, read before Run is clicked.
        stream =
            d.findChild<QComboBox*>(QString::number(cid::kStream))->currentText().toStdString();
        d.findChild<QLineEdit*>(QString::number(cid::kId))->setText("admin");
        d.findChild<QLineEdit*>(QString::number(cid::kPassword))->setText("secret");
        d.findChild<QPushButton*>(QString::number(cid::kRun))->click();
    });
    window.RunCommand(cmd::kConnect);
    ASSERT_EQ(connect.seen, 1);
    EXPECT_TRUE(window.Controller().Connected());
    ASSERT_FALSE(stream.empty());
    EXPECT_NE(std::find(log.begin(), log.end(), "Connect 127.0.0.1:8554/" + stream), log.end());
    EXPECT_EQ(window.CaptionText().toStdString(), "rtsp://127.0.0.1:8554/" + stream);
}

// Types into the focused control with real key events, one key at a time, as the window system
// delivers them.
void TypeInto(QWidget* control, const std::string& keys) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Only line edits are cleared here; the address control is emptied by the caller with
        // SetOctets.
        edit->clear();
    }
    control->setFocus(Qt::OtherFocusReason);
    // A null target lets QTest deliver each key to the widget that has focus, as real typing
    // would.
    QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromStdString(keys));
}

// The connect dialog as a user types into it: the address with its dots, then the other fields;
// what cannot be used as typed is refused naming its field, the dialog stays open with what was
// typed, and only the values shown reach the channel.
TEST_F(HalvorinDlgTest, ConnectDialogTakesTypedValuesAndRefusesWhatItCannotUse) {
    namespace cid = connect_id;
    CHalvorinDlg window(MakeSetup());
    window.show();
    struct Step {
        const char* address;
        std::string port, user, password;
        const char* refusal;  // null: the dialog ends
    };
    // 64 characters, one over the 63 the refusals allow.
    const std::string tooLong(64, 'x');
    const char* kPortText = "The Port must be a number from 1 to 65535";
    const Step steps[] = {
        {"", "554", "admin", "secret", "Please, Input the IP Address"},
        {"127.0", "554", "admin", "secret", "Please, Input all four numbers of the IP Address"},
        {"127.0.0.1", "0", "admin", "secret", kPortText},
        {"127.0.0.1", "70000", "admin", "secret", kPortText},
        {"127.0.0.1", "abc", "admin", "secret", kPortText},
        {"127.0.0.1", std::string(200, '9'), "admin", "secret", kPortText},
        {"127.0.0.1", "8554", tooLong, "secret", "The ID is too long: at most 63 characters"},
        {"127.0.0.1", "8554", "admin", tooLong, "The Password is too long: at most 63 characters"},
        {"127.0.0.1", "8554", "admin", "secret", nullptr},
    };
    // All steps run inside the one connect dialog: each refused click must keep it open. The final
    // valid step returns from the callback.
    ModalWatch<CConnectDialog> connect([&](CConnectDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        auto* address = d.findChild<platform::IpAddressEdit*>(QString::number(cid::kAddress));
        auto* port = d.findChild<QLineEdit*>(QString::number(cid::kPort));
        for (const Step& step : steps) {
            SCOPED_TRACE(step.port + " " + step.address);
            // TypeInto clears only line edits, so the address is emptied here before typing.
            address->SetOctets(std::nullopt);
            TypeInto(address, step.address);
            TypeInto(port, step.port);
            TypeInto(d.findChild<QLineEdit*>(QString::number(cid::kId)), step.user);
            TypeInto(d.findChild<QLineEdit*>(QString::number(cid::kPassword)), step.password);
            // Cleared before each click so that only that click's refusal is compared.
            prompt.shown.clear();
            d.findChild<QPushButton*>(QString::number(cid::kRun))->click();
            if (step.refusal == nullptr) {
                EXPECT_TRUE(prompt.shown.empty());
                return;
            }
            ASSERT_EQ(prompt.shown, std::vector<std::string>{step.refusal});
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(port->text().toStdString(), step.port) << "what was typed stays";
        }
    });
    window.RunCommand(cmd::kConnect);
    ASSERT_EQ(connect.seen, 1);
    EXPECT_TRUE(window.Controller().Connected());
    // The refused attempts reached no channel: exactly one Connect line, with the default stream
    // "stream1".
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.rfind("Connect ", 0) == 0; }),
              1);
    EXPECT_NE(std::find(log.begin(), log.end(), "Connect 127.0.0.1:8554/stream1"), log.end());
}

// A connect that fails leaves what the user typed in the next connect dialog.
TEST_F(HalvorinDlgTest, AFailedConnectOpensTheNextConnectDialogWithWhatWasTyped) {
    namespace cid = connect_id;
    CHalvorinDlg window(MakeSetup());
    window.show();
    // This is the channel built when the window was made; any non-zero result makes the connect
    // fail with one prompt.
    channel->connectResult = 2;
    {
        ModalWatch<CConnectDialog> typed([&](CConnectDialog& d) {
            d.findChild<platform::IpAddressEdit*>(QString::number(cid::kAddress))
                ->SetOctets(Octets{127, 0, 0, 1});
            d.findChild<QLineEdit*>(QString::number(cid::kPort))->setText("8554");
            d.findChild<QComboBox*>(QString::number(cid::kStream))->setCurrentIndex(2);
            d.findChild<QLineEdit*>(QString::number(cid::kId))->setText("admin");
            d.findChild<QLineEdit*>(QString::number(cid::kPassword))->setText("secret");
            d.findChild<QPushButton*>(QString::number(cid::kRun))->click();
        });
        window.RunCommand(cmd::kConnect);
        ASSERT_EQ(typed.seen, 1);
        EXPECT_FALSE(window.Controller().Connected());
        ASSERT_EQ(prompt.shown.size(), 1u);
    }

    ConnectForm shown;
    ModalWatch<CConnectDialog> again([&](CConnectDialog& d) {
        // Form reads the values the reopened dialog starts with; rejecting it connects nothing.
        shown = d.Form();
        d.reject();
    });
    window.RunCommand(cmd::kConnect);
    ASSERT_EQ(again.seen, 1);
    EXPECT_EQ(shown.address, (Octets{127, 0, 0, 1}));
    EXPECT_EQ(shown.addressFields, 4);
    EXPECT_EQ(shown.port, "8554");
    EXPECT_EQ(shown.streamIndex, 2);
    EXPECT_EQ(shown.user, "admin");
    EXPECT_EQ(shown.password, "secret");
}

}  // namespace
}  // namespace viewer

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::TempFolder folder("halvorin-window");
    viewer::g_folder = &folder;
    const std::string config = folder.Path() + "/screen.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Qt reads it.
    std::ofstream(config) << R"({"screens": [
        {"name": "one", "x": 0, "y": 0, "width": 1280, "height": 1024,
         "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})";
    // One 1280 x 1024 offscreen screen. It is set before QApplication is built, because the
    // platform is chosen then.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    testing_support::UseNoSessionBus();
    int result = 0;
    {
        // Scoped so the application is destroyed before main returns the saved result.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
