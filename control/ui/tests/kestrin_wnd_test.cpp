// The video window on the offscreen platform with a scripted connection: what Play and Stop do
// to it, reports from the library's threads reaching the page as queued calls on the GUI thread,
// a stop from an ended live view never ending a newer one, and the picture's menu and double
// click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/core/cap_net_client.h"
#include "control/ui/kestrin_wnd.h"
#include "platform/audio/fake_capture.h"

namespace control::ui {
namespace {

// Tests the video window on a scripted connection: the fixture builds the window from parts whose
// makeConnection hands out ScriptedConnection objects, each writing every call into one shared
// ConnectionLog, with no mixer or player and one shared FakeCapture. A connection's reports run on
// a thread of their own that is joined at once, so whatever the window posts from them reaches the
// Page only when Drain runs the GUI event loop. Tests then compare the log, the Page's recorded
// events and the window's state. kConnectError is the error text the unreachable-camera tests
// report.
constexpr char kConnectError[] = "RTSP SOCKET : CONNECT ERROR";

// Everything the window did to its connections, in order, across all of them.
struct ConnectionLog {
    // Each entry is a verb and the connection's number, which is its place in creation order, so
    // one list shows how calls to successive connections interleave.
    std::vector<std::string> calls;
    // One entry per Open call, whether or not that Open succeeded.
    std::vector<CAMERA_SETTINGS> opened;
};

// Answers the window's calls from fixed fields and logs them; reports reach the window only
// through the owner SetOwner stored, so SetOwner must have been called before any Report.
class ScriptedConnection final : public Cnet_camera {
public:
    // The status block points at this object's own arrays, so it stays valid exactly as long as
    // the connection does; only one channel is announced.
    ScriptedConnection(ConnectionLog& log, int number, bool opens)
        : m_log(log), m_number(number), m_opens(opens) {
        m_status.audio = m_audio.data();
        m_status.connected = m_connected.data();
        m_status.channelCount = 1;
    }
    // Logs before answering, so a failed Open still shows in both lists; m_opens picks 1 or 0.
    uint32_t Open(const CAMERA_SETTINGS& settings) override {
        m_log.calls.push_back("open " + std::to_string(m_number));
        m_log.opened.push_back(settings);
        return m_opens ? 1 : 0;
    }
    // onClose runs after the close is logged, so a test can make reports from inside the window's
    // Close call.
    void Close() override {
        m_log.calls.push_back("close " + std::to_string(m_number));
        if (onClose) {
            onClose(*this);
        }
    }
    uint32_t UpdateSettings(const CAMERA_SETTINGS&) override { return 0; }
    const CameraStatusBlock* GetStatus() override { return &m_status; }
    void SetTwoWay(int on) override { m_log.calls.push_back("two-way " + std::to_string(on)); }
    // 0 when the camera offers talk back, 1 otherwise; GetTwoWayFormat below follows the same
    // flag.
    int GetTwoWayState() override { return offersTalkBack ? 0 : 1; }
    const TwoWayFormat* GetTwoWayFormat() override {
        return offersTalkBack ? &m_twoWayFormat : nullptr;
    }
    void SendTwoWayAudio(const MediaFrame&) override {}
    void SetOwner(CameraOwner* owner) override { m_owner = owner; }

    // A report as the library's connect thread makes it: on a thread of its own, while the GUI
    // thread goes on.
    void Report(const std::function<void(CameraOwner&)>& report) {
        // The lambda captures report by reference, which holds because join returns only after it
        // has run; the owner's callback has therefore finished before Report returns, while
        // anything it queued waits for the GUI thread.
        std::thread([&] { report(*m_owner); }).join();
    }
    // The status fields change before the report, so an owner reading the block during the
    // callback sees the new state; reconnect picks OnReconnectResult over OnConnectResult.
    void ReportConnected(bool up, bool reconnect = false) {
        m_status.active = up ? 1 : 0;
        m_connected[0] = up ? 1 : 0;
        m_audio[0] = up ? 1 : 0;
        Report([this, reconnect](CameraOwner& owner) {
            reconnect ? owner.OnReconnectResult(0, m_status) : owner.OnConnectResult(0, m_status);
        });
    }
    void ReportError(const char* text, uint32_t libraryCode = 1) {
        // The connection hands on no text as an empty one.
        const std::string_view view = text != nullptr ? text : std::string_view();
        Report([&](CameraOwner& owner) { owner.OnConnectError(0, libraryCode, view); });
    }

    // Hook called from Close, used to make reports while the connection is closing.
    std::function<void(ScriptedConnection&)> onClose;
    bool offersTalkBack = false;

private:
    TwoWayFormat m_twoWayFormat;
    ConnectionLog& m_log;
    const int m_number;
    const bool m_opens;
    CameraOwner* m_owner = nullptr;
    // Three entries, all zero at first; ReportConnected sets only the first.
    std::array<std::atomic<uint8_t>, 3> m_audio{};
    std::array<std::atomic<uint8_t>, 3> m_connected{};
    CameraStatusBlock m_status;
};

// Defaulted equality lets whole vectors of events be compared in one expectation.
struct PageEvent {
    int device;
    uint32_t code;
    std::string text;
    bool operator==(const PageEvent&) const = default;
};

// Records every error message the window raises; onError runs after the event is stored, so a
// handler can act on the window from inside the error call.
class Page : public VideoWindowOwner {
public:
    void OnErrorMessage(int device, uint32_t code, const std::string& text) override {
        events.push_back({device, code, text});
        if (onError) {
            onError();
        }
    }
    void ToggleFullScreen() override { ++fullScreenToggles; }
    std::vector<PageEvent> events;
    std::function<void()> onError;
    int fullScreenToggles = 0;
};

// Several rounds of event processing, so that calls queued while earlier queued calls ran also get
// to run.
void Drain() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

class KestrinWndTest : public ::testing::Test {
protected:
    KestrinWndTest() {
        VideoWindowParts parts;
        // Numbers each connection by how many came before it, so the first is 0; only a raw
        // pointer is kept, the window owning the object.
        parts.makeConnection = [this]() -> std::unique_ptr<Cnet_camera> {
            const int number = static_cast<int>(m_connections.size());
            auto connection = std::make_unique<ScriptedConnection>(m_log, number, m_opens);
            m_connections.push_back(connection.get());
            return connection;
        };
        // Never the machine's own sound server or mixer.
        parts.openMixer = [] { return nullptr; };
        // No player: nothing is ever presented, and the render state alone is checked.
        parts.render.parts.makePlayer = [](platform::video::Presenter&) { return nullptr; };
        // Always the same capture object, so a test can ask whether it is running.
        parts.openCapture = [this] { return m_capture; };
        // Records whether the menu was offered checked and answers with m_chooseZoom as the user's
        // choice.
        parts.zoomMenu = [this](QWidget*, QPoint, bool checked) {
            m_menus.push_back(checked);
            return m_chooseZoom;
        };
        m_window = std::make_unique<CKestrin_Wnd>(&m_page, nullptr, std::move(parts));
        m_window->resize(352, 288);
        m_window->show();
    }

    int PlayCamera() { return m_window->Play("127.0.0.1", 554, 80, "admin", "pass", "cam"); }
    ScriptedConnection& Last() { return *m_connections.back(); }
    // The image the renderer shows is read from its view state's sourceIndex.
    int ShownImage() {
        return m_window->Facade()->Renderer()->WithView(
            [](RenderViewState& v) { return v.sourceIndex; });
    }

    std::shared_ptr<platform::audio::FakeCapture> m_capture =
        std::make_shared<platform::audio::FakeCapture>();
    Page m_page;
    ConnectionLog m_log;
    // Read each time a connection is made, so a change before Play governs the next connection.
    bool m_opens = true;
    bool m_chooseZoom = false;
    std::vector<bool> m_menus;
    std::vector<ScriptedConnection*> m_connections;  // owned by the window while open
    std::unique_ptr<CKestrin_Wnd> m_window;
};

TEST_F(KestrinWndTest, PlayOpensOneConnectionAndShowsTheWaitingPicture) {
    ASSERT_TRUE(m_window->Created());
    EXPECT_EQ(PlayCamera(), 1);
    ASSERT_EQ(m_log.opened.size(), 1u);
    const CAMERA_SETTINGS& s = m_log.opened[0];
    // The connection's name joins host and RTSP port as host(port).
    EXPECT_EQ(s.name, "127.0.0.1(554)");
    EXPECT_EQ(s.transport, TRANSPORT_INTERLEAVED);
    EXPECT_EQ(s.streamNames, "cam");
    EXPECT_EQ(ShownImage(), CKestrin_Wnd::kImageConnecting);
    EXPECT_TRUE(m_window->HasConnection());

    // The second Play ends the first live view before it opens the next.
    EXPECT_EQ(PlayCamera(), 1);
    // The second Play closes connection 0 before opening connection 1.
    EXPECT_EQ(m_log.calls, (std::vector<std::string>{"open 0", "close 0", "open 1"}));
    m_window->Stop();
    EXPECT_EQ(m_log.calls.back(), "close 1");
    EXPECT_FALSE(m_window->HasConnection());
    EXPECT_EQ(ShownImage(), CKestrin_Wnd::kImageStopped);
}

TEST_F(KestrinWndTest, AConnectionThatDoesNotOpenFailsPlay) {
    m_opens = false;
    EXPECT_EQ(PlayCamera(), 0);
    // A connection whose Open failed is still closed.
    EXPECT_EQ(m_log.calls, (std::vector<std::string>{"open 0", "close 0"}));
    EXPECT_FALSE(m_window->HasConnection());
    EXPECT_NE(ShownImage(), CKestrin_Wnd::kImageConnecting);
    // Too long a host would name another camera: refused before anything opens.
    EXPECT_EQ(m_window->Play(std::string(64, 'h'), 554, 80, "", "", "cam"), 0);
    // Still one Open: the 64-character host was refused before any connection was made.
    EXPECT_EQ(m_log.opened.size(), 1u);
}

// No host, a port no camera can listen on, or no stream to ask for: Play fails at once, nothing
// opens and the page is not left waiting.
TEST_F(KestrinWndTest, PlayRefusesNoHostPortsOutOfRangeAndNoStream) {
    struct Case {
        const char* host;
        uint32_t port;
        uint32_t webPort;
        const char* streams;
    };
    // Empty host, ports 0, 65536 and 70000, a web port of 70000, an empty stream list, and a list
    // that begins with a comma.
    for (const Case& c : {Case{"", 554, 80, "cam"}, Case{"127.0.0.1", 0, 80, "cam"},
                          Case{"127.0.0.1", 65536, 80, "cam"}, Case{"127.0.0.1", 70000, 80, "cam"},
                          Case{"127.0.0.1", 554, 70000, "cam"}, Case{"127.0.0.1", 554, 80, ""},
                          Case{"127.0.0.1", 554, 80, ", cam"}}) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.port) + " " +
                     std::to_string(c.webPort) + " '" + c.streams + "'");
        EXPECT_EQ(m_window->Play(c.host, c.port, c.webPort, "", "", c.streams), 0);
        EXPECT_TRUE(m_log.opened.empty());
        EXPECT_FALSE(m_window->HasConnection());
        EXPECT_NE(ShownImage(), CKestrin_Wnd::kImageConnecting);
    }
    // Drained before the check, so a queued error would have arrived by now.
    Drain();
    EXPECT_TRUE(m_page.events.empty());
}

TEST_F(KestrinWndTest, AnUnreachableCameraRaisesTheErrorThenEndsTheLiveView) {
    ASSERT_EQ(PlayCamera(), 1);
    // An error followed by a failed connect report, as the library makes them when the camera
    // cannot be reached.
    Last().ReportError(kConnectError);
    Last().ReportConnected(false);
    // Nothing acts on the library's thread: both wait for the GUI thread.
    EXPECT_TRUE(m_page.events.empty());
    EXPECT_TRUE(m_window->HasConnection());
    Drain();
    // Device 0 and code 1, ReportError's default library code, with the text unchanged.
    EXPECT_EQ(m_page.events, (std::vector<PageEvent>{{0, 1, kConnectError}}));
    EXPECT_FALSE(m_window->HasConnection());
    EXPECT_EQ(ShownImage(), CKestrin_Wnd::kImageStopped);
}

TEST_F(KestrinWndTest, ALiveViewStaysUpWhileAChannelIsConnected) {
    ASSERT_EQ(PlayCamera(), 1);
    // A channel that came up keeps the view alive; later reports go through the same channel
    // table.
    Last().ReportConnected(true);
    Drain();
    EXPECT_TRUE(m_window->HasConnection());
    EXPECT_TRUE(m_window->Channels().Active());
    // An error text alone does not end it.
    Last().ReportError("lost", 7);
    Drain();
    EXPECT_TRUE(m_window->HasConnection());
    // A failed reconnect does.
    Last().ReportConnected(false);
    Drain();
    EXPECT_FALSE(m_window->HasConnection());
}

TEST_F(KestrinWndTest, FiguresAndEventsReachChannelZeroAndAFailedReconnectEndsTheView) {
    ASSERT_EQ(PlayCamera(), 1);
    Last().ReportConnected(true);
    Drain();
    struct Step {
        const char* what;
        std::function<void(CameraOwner&)> report;
        std::function<void(ChannelFigures&)> change;  // to what channel 0 shows
    };
    constexpr uint32_t kH264 = 0x34363248;
    const Step steps[] = {
        {"picture size", [](CameraOwner& o) { o.OnPictureSize(0, 352u << 16 | 288); },
         [](ChannelFigures& f) { f.pictureSize = 352u << 16 | 288; }},
        {"frame rate", [](CameraOwner& o) { o.OnFrameRate(0, 25); },
         [](ChannelFigures& f) { f.framesPerSecond = 25; }},
        {"bit rate", [](CameraOwner& o) { o.OnBitRate(0, 512'000); },
         [](ChannelFigures& f) { f.bitsPerSecond = 512'000; }},
        {"codec", [](CameraOwner& o) { o.OnCodec(0, kH264); },
         [](ChannelFigures& f) { f.fourcc = kH264; }},
        {"another channel's figure", [](CameraOwner& o) { o.OnFrameRate(1, 5); },
         [](ChannelFigures&) {}},
        {"motion", [](CameraOwner& o) { o.OnMotion(0, 1); },
         [](ChannelFigures& f) { f.motion = 1; }},
        {"sensor on", [](CameraOwner& o) { o.OnSensor(1, 1); },
         [](ChannelFigures& f) { f.sensor = 1; }},
        {"relay on", [](CameraOwner& o) { o.OnRelay(1, 1); },
         [](ChannelFigures& f) { f.relay = 1; }},
        {"sensor off", [](CameraOwner& o) { o.OnSensor(1, 0); },
         [](ChannelFigures& f) { f.sensor = 0; }},
    };
    // The expected figures start from what the connect report left, with the channel up.
    ChannelFigures expected = m_window->Channels().Figures(0);
    ASSERT_EQ(expected.up, 1u);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Last().Report(step.report);
        step.change(expected);
        // Compared without draining: the figures are set while the report runs on its own thread,
        // not by a queued call.
        EXPECT_EQ(m_window->Channels().Figures(0), expected);
    }
    Drain();
    EXPECT_TRUE(m_window->HasConnection());
    // The connection was lost and the reconnect brought nothing up.
    Last().ReportConnected(false, true);
    Drain();
    EXPECT_FALSE(m_window->HasConnection());
    EXPECT_TRUE(m_page.events.empty());
}

// The page plays again from its error handler: the stop the failed attempt posted after the
// error belongs to that attempt and must not end the new live view.
TEST_F(KestrinWndTest, AStopFromAnEndedLiveViewLeavesTheNewOneRunning) {
    ASSERT_EQ(PlayCamera(), 1);
    // The handler clears itself first, so only the first error plays again, from inside the error
    // call.
    m_page.onError = [this] {
        m_page.onError = nullptr;
        PlayCamera();
    };
    Last().ReportError(kConnectError);
    Last().ReportConnected(false);
    Drain();
    // The stop queued by the failed attempt ran after the new Play and left connection 1 open.
    ASSERT_EQ(m_connections.size(), 2u);
    EXPECT_TRUE(m_window->HasConnection());
    EXPECT_EQ(m_log.calls.back(), "open 1");
}

// A connection may still report while it closes; nothing of that reaches a later live view or
// the page.
TEST_F(KestrinWndTest, ReportsMadeWhileClosingAreDropped) {
    ASSERT_EQ(PlayCamera(), 1);
    Last().ReportConnected(true);
    // During Stop the closing connection reports an error and a lost channel.
    Last().onClose = [](ScriptedConnection& c) {
        c.ReportError(kConnectError);
        c.ReportConnected(false);
    };
    m_window->Stop();
    // Played again before draining, so the closing connection's queued reports come while the new
    // view is up; none reaches it or the page.
    ASSERT_EQ(PlayCamera(), 1);
    Drain();
    EXPECT_TRUE(m_page.events.empty());
    EXPECT_TRUE(m_window->HasConnection());
}

TEST_F(KestrinWndTest, AnErrorReportWithoutTextReachesThePageEmpty) {
    ASSERT_EQ(PlayCamera(), 1);
    // A null text with library code 401 reaches the page as an empty string with that code.
    Last().ReportError(nullptr, 401);
    Drain();
    EXPECT_EQ(m_page.events, (std::vector<PageEvent>{{0, 401, ""}}));
}

// An automatic stop comes while the status is already inactive; the speaker must still end,
// or the next live view plays sound nobody switched on.
TEST_F(KestrinWndTest, StopEndsTheSpeakerWhateverTheConnectionsState) {
    ASSERT_EQ(PlayCamera(), 1);
    m_window->SetSpeakerOn(true);
    // The window stops itself on this report, with the status already inactive.
    Last().ReportConnected(false);
    Drain();
    ASSERT_FALSE(m_window->HasConnection());
    EXPECT_FALSE(m_window->SpeakerOn());
}

TEST_F(KestrinWndTest, SwitchesAnswerForTheConnectionAndRaiseTheEventOnlyWhenSwitchingOn) {
    // Before Play both switches answer 1 for on and off, and only switching on raises Not
    // connected, on device 1 for sound and 2 for the microphone.
    EXPECT_EQ(m_window->SetUseAud(1), 1);
    EXPECT_EQ(m_window->SetUseAud(0), 1);
    EXPECT_EQ(m_window->SetUseMic(1), 1);
    EXPECT_EQ(m_window->SetUseMic(0), 1);
    ASSERT_EQ(PlayCamera(), 1);
    // Opened but not yet connected is still not connected.
    EXPECT_EQ(m_window->SetUseMic(1), 1);
    Last().ReportConnected(true);
    Drain();
    // This window has no sound player; the camera offers no back channel.
    EXPECT_EQ(m_window->SetUseAud(1), 4);
    EXPECT_EQ(m_window->SetUseMic(1), 3);
    EXPECT_EQ(m_window->SetUseMic(0), 0);
    EXPECT_EQ(m_page.events,
              (std::vector<PageEvent>{
                  {1, 1, "Not connected"},
                  {2, 1, "Not connected"},
                  {2, 1, "Not connected"},
                  {1, 4, "Device error: no sound output, the sound server cannot be reached"},
                  {2, 3, "Active / Authority error"}}));
}

// Capture must end with the live view however it ends; a stop the library's report caused comes
// with the connection already inactive.
TEST_F(KestrinWndTest, StopWhileTalkingEndsCaptureAndTheBackChannelBeforeTheConnection) {
    // Runs once for a stop by the page and once for a stop caused by the connection's own report,
    // on the same fixture.
    for (const bool byReport : {false, true}) {
        SCOPED_TRACE(byReport ? "stopped by the connection's report" : "stopped by the page");
        m_log.calls.clear();
        ASSERT_EQ(PlayCamera(), 1);
        Last().offersTalkBack = true;
        Last().ReportConnected(true);
        Drain();
        // Muted first; the checks below expect it still muted after the stop.
        m_window->SetMute_MIC(1);
        ASSERT_EQ(m_window->SetUseMic(1), 0);
        EXPECT_TRUE(m_capture->Running());
        if (byReport) {
            Last().ReportConnected(false);
            Drain();
        } else {
            m_window->Stop();
        }
        EXPECT_FALSE(m_window->HasConnection());
        EXPECT_FALSE(m_capture->Running());
        EXPECT_FALSE(m_window->TalkBack().MicOn());
        EXPECT_FALSE(m_window->TalkBack().EncoderOpen());
        EXPECT_TRUE(m_window->TalkBack().Muted());
        const size_t n = m_log.calls.size();
        ASSERT_GE(n, 3u);
        // Back channel switched on, then off, then the connection closed, in that order and last
        // of all calls.
        EXPECT_EQ(std::vector<std::string>(m_log.calls.end() - 3, m_log.calls.end()),
                  (std::vector<std::string>{"two-way 1", "two-way 0",
                                            "close " + std::to_string(m_connections.size() - 1)}));
    }
}

TEST_F(KestrinWndTest, OverlayItemsTurnTheirIconsOff) {
    CRenderFacade* facade = m_window->Facade();
    auto icons = [&] {
        return facade->Renderer()->WithView(
            [](RenderViewState& v) { return std::pair(v.audioIcon, v.micIcon); });
    };
    struct Case {
        int item;
        int on;
        std::pair<uint32_t, uint32_t> after;
    };
    // Item 4 turns only the sound icon on or off, 5 only the microphone icon, 6 both; e.g. case
    // 5,0 leaves sound 1 and microphone 0, traced as 50.
    for (const Case& c : {Case{4, 0, {0, 1}}, Case{5, 0, {1, 0}}, Case{6, 0, {0, 0}},
                          Case{6, 1, {1, 1}}, Case{4, 1, {1, 1}}}) {
        SCOPED_TRACE(c.item * 10 + c.on);
        facade->ShowAudioIcon(1);
        facade->ShowMicIcon(1);
        m_window->SetOSD(c.item, c.on);
        EXPECT_EQ(icons(), c.after);
        // Item 6 is not read back through GetOSD.
        if (c.item < 6) {
            EXPECT_EQ(m_window->GetOSD(c.item), c.on);
        }
    }
}

TEST_F(KestrinWndTest, ThePicturesMenuTogglesPartialZoom) {
    CRenderSCtrl* child = m_window->RenderChild();
    CRenderFacade* facade = m_window->Facade();
    m_chooseZoom = true;
    // The first menu is offered unchecked and choosing it sets view mode 1; the second is offered
    // checked and toggles back to 0; declining the third leaves 0.
    QTest::mouseClick(child, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(facade->GetViewMode(), 1);
    QTest::mouseClick(child, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(facade->GetViewMode(), 0);
    m_chooseZoom = false;
    QTest::mouseClick(child, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(facade->GetViewMode(), 0);
    EXPECT_EQ(m_menus, (std::vector<bool>{false, true, false}));

    // Partial zoom followed by leaving zoom ends in view mode 0.
    m_window->OnCommand(CKestrin_Wnd::kCommandPartialZoom);
    m_window->OnCommand(CKestrin_Wnd::kCommandLeaveZoom);
    EXPECT_EQ(facade->GetViewMode(), 0);
}

TEST_F(KestrinWndTest, DoubleClickTogglesFullScreenOnlyWhenEnabled) {
    CRenderSCtrl* child = m_window->RenderChild();
    QTest::mouseDClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(m_page.fullScreenToggles, 1);
    // With full screen disabled a double click no longer reaches the page.
    m_window->SetFullScreenEnabled(false);
    QTest::mouseDClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(m_page.fullScreenToggles, 1);
}

TEST_F(KestrinWndTest, TheRenderChildFillsTheWindow) {
    m_window->resize(500, 300);
    Drain();
    EXPECT_EQ(m_window->RenderChild()->geometry(), QRect(0, 0, 500, 300));
}

TEST(KestrinWndOutputsTest, WithoutCodecsTheWindowHasNoOutputsYetPlays) {
    Page page;
    ConnectionLog log;
    VideoWindowParts parts;
    // Codecs fail to start: no render child is made, yet the window still opens and closes
    // connections.
    parts.startCodecs = [] { return false; };
    parts.openMixer = [] { return nullptr; };
    parts.makeConnection = [&log] { return std::make_unique<ScriptedConnection>(log, 0, true); };
    CKestrin_Wnd window(&page, nullptr, std::move(parts));
    EXPECT_FALSE(window.Created());
    EXPECT_EQ(window.RenderChild(), nullptr);
    EXPECT_EQ(window.Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
    // An overlay change and a Stop still run with no outputs, and the log shows only the open and
    // close.
    window.SetOSD(6, 0);
    window.Stop();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"open 0", "close 0"}));
}

TEST_F(KestrinWndTest, EditorsLieOverThePictureTakeItsMouseAndCloseOnStop) {
    ASSERT_EQ(PlayCamera(), 1);
    CEditorHost& editors = m_window->Editors();
    // A 4 by 4 grid on a 352 by 288 picture gives cells 88 wide and 72 high.
    ASSERT_EQ(editors.SetMD(4, 4), 1);
    EXPECT_EQ(editors.MdEditor()->geometry(), m_window->RenderChild()->geometry());
    // What reaches the render child goes to the editor: 88 x 72 cells.
    QTest::mouseClick(m_window->RenderChild(), Qt::LeftButton, {}, QPoint(100, 10));
    // The click at (100, 10) lands in column 1 (100 / 88) of row 0 (10 / 72), so row 0 reads 0100.
    EXPECT_EQ(editors.GetMD_Dat(0), "0100");
    // No full screen from the picture while an editor lies over it.
    QTest::mouseDClick(m_window->RenderChild(), Qt::LeftButton, {}, QPoint(30, 30));
    // The double click went to the editor, so the page got no toggle.
    EXPECT_EQ(m_page.fullScreenToggles, 0);
    // Closed, it no longer takes the mouse.
    editors.SetMD_Off();
    QTest::mouseClick(m_window->RenderChild(), Qt::LeftButton, {}, QPoint(100, 10));
    ASSERT_EQ(editors.SetMD(4, 4), 1);
    ASSERT_EQ(editors.SetPM(640, 480, 0, 1), 1);
    m_window->resize(400, 300);
    // The privacy-mask editor follows the render child's geometry after a resize.
    EXPECT_EQ(editors.PmEditor()->geometry(), m_window->RenderChild()->geometry());

    m_window->Stop();
    // Stop closes both editors.
    EXPECT_EQ(editors.GetMD_On(), 0);
    EXPECT_EQ(editors.GetPM_On(), 0);
    // With both editors closed, these clicks go to the picture again.
    QTest::mouseClick(m_window->RenderChild(), Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseClick(m_window->RenderChild(), Qt::RightButton, {}, QPoint(100, 10));
}

TEST(KestrinWndOutputsTest, WithoutOutputsTheSpeakerHasNoAudioData) {
    Page page;
    ConnectionLog log;
    ScriptedConnection* connection = nullptr;
    VideoWindowParts parts;
    parts.startCodecs = [] { return false; };
    parts.openMixer = [] { return nullptr; };
    parts.openCapture = [] { return std::make_shared<platform::audio::FakeCapture>(); };
    // The pointer is kept so the test can report through the connection the window owns.
    parts.makeConnection = [&] {
        auto made = std::make_unique<ScriptedConnection>(log, 0, true);
        connection = made.get();
        return made;
    };
    CKestrin_Wnd window(&page, nullptr, std::move(parts));
    ASSERT_EQ(window.Play("127.0.0.1", 554, 80, "", "", "cam"), 1);
    connection->ReportConnected(true);
    Drain();
    // Without outputs, switching sound on or off answers 2, the speaker stays off, and only
    // switching on raises No audio data on device 1.
    EXPECT_EQ(window.SetUseAud(1), 2);
    EXPECT_EQ(window.SetUseAud(0), 2);
    EXPECT_FALSE(window.SpeakerOn());
    EXPECT_EQ(page.events, (std::vector<PageEvent>{{1, 2, "No audio data"}}));
    window.Stop();
}

}  // namespace
}  // namespace control::ui
