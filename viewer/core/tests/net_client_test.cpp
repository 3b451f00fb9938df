// The client and its connection over a fake socket: the connect results and errors, the frame
// route, the watchdog's attempts and the talk-back rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"
#include "viewer/core/connect_failure.h"
#include "viewer/core/connection_manager.h"
#include "viewer/core/net_client.h"
#include "viewer/core/net_recver.h"
#include "viewer/core/rtsp_connection.h"
#include "viewer/core/watchdog_step.h"

namespace viewer {
namespace {

// What the fake sockets of one test share: the camera's answers and what was asked of it.
struct FakeCamera {
    std::vector<int> connectResults;  // consumed in order; 0 once used up
    unsigned long errorCode = 0;
    std::string errorText;
    int connects = 0;
    int closes = 0;
    std::vector<int> twoWaySwitches;
    std::vector<std::string> hosts;
    // The live socket's callback, to send frames as the library would.
    void* user = nullptr;
    MediaCallback callback = nullptr;

    void Frame(uint16_t medium, int payload) {
        std::vector<uint8_t> bytes(48 + static_cast<size_t>(payload), 0);
        std::memcpy(bytes.data() + 2, &medium, 2);
        int kind = 0;
        int length = static_cast<int>(bytes.size());
        callback(user, &kind, bytes.data(), &length, nullptr);
    }
    void EmptyFrame() {
        int kind = 0;
        int length = 0;
        uint8_t none[48] = {};
        callback(user, &kind, none, &length, nullptr);
    }
    void TwoWayReport(int mode, uint32_t ssrc, int status) {
        int kind = 1;
        callback(user, &kind, &mode, &ssrc, &status);
    }
};

class FakeSocket final : public IRtspSocket {
public:
    FakeSocket(FakeCamera& camera, void* user, MediaCallback callback) : m_camera(camera) {
        camera.user = user;
        camera.callback = callback;
    }
    void SetViewer() override {}
    int Connect(const char* host, unsigned, const char*, const char*, const char*) override {
        m_camera.hosts.emplace_back(host);
        const size_t index = static_cast<size_t>(m_camera.connects++);
        return index < m_camera.connectResults.size() ? m_camera.connectResults[index] : 0;
    }
    void Close() override { ++m_camera.closes; }
    int UseAudio() override { return 1; }
    unsigned TwoWayInfo(unsigned* fourcc, unsigned* rate, unsigned* bits) override {
        *fourcc = 0x554D4350;
        *rate = 8000;
        *bits = 16;
        return 2;
    }
    void TwoWayOnOff(int on) override { m_camera.twoWaySwitches.push_back(on); }
    int TwoWaySend(uint8_t*, unsigned) override { return 1; }
    void GetError(unsigned long* code, char* text) override {
        *code = m_camera.errorCode;
        std::snprintf(text, 256, "%s", m_camera.errorText.c_str());
    }

private:
    FakeCamera& m_camera;
};

struct Channel final : ConnectionOwner {
    std::vector<int> audio, video;
    int stateRefreshes = 0;
    std::vector<bool> framesStopped;  // what each not-live notice said: still reconnecting
    void OnAudioFrame(const uint8_t*, int bytes) override { audio.push_back(bytes); }
    void OnVideoFrame(const uint8_t*, int bytes) override { video.push_back(bytes); }
    void OnConnectionState() override { ++stateRefreshes; }
    void OnFramesStopped(bool reconnecting) override { framesStopped.push_back(reconnecting); }
};

_CHANNEL_INFO Block(const char* host = "127.0.0.1") {
    _CHANNEL_INFO block{};
    block.Init();
    SetField(block.host, host);
    SetField(block.stream, "stream1");
    block.port = 554;
    block.channelCount = 1;
    return block;
}

struct Fixture {
    FakeCamera camera;
    Channel channel;
    // The tests step their own client by hand; the manager only passes frames on.
    CConnectionManager manager{&channel, [this](void* user, MediaCallback callback) {
                                   return std::make_unique<FakeSocket>(camera, user, callback);
                               }};
    CapNetRecver recver{&manager};
    std::unique_ptr<CapNetClient> client;

    Fixture() {
        client = std::make_unique<CapNetClient>(&manager, [this](void* user, MediaCallback cb) {
            return std::make_unique<FakeSocket>(camera, user, cb);
        });
        recver.Enable();
        client->SetRecver(&recver);
        manager.Start();  // running, so frames and refreshes reach the channel
    }
    int Connect(int on = 1) {
        _CHANNEL_INFO block = Block();
        ConnectRequest request{static_cast<uint32_t>(on)};
        return client->Connect(&block, &request);
    }
};

TEST(CapNetClient, FailedConnectHandsOnTheLibrarysError) {
    struct Case {
        unsigned long code;
        const char* text;
        const char* shown;
    };
    for (const Case& c : {
             Case{1, "RTSP SOCKET : CONNECT ERROR",
                  "Connection failed: \r\nCould not connect to \"rtsp://127.0.0.1:554/stream1\""},
             Case{401, "RTSP/1.0 401 Unauthorized",
                  "Connection failed: \r\nRTSP/1.0 401 Unauthorized (401)"},
         }) {
        SCOPED_TRACE(c.code);
        Fixture f;
        f.camera.errorCode = c.code;
        f.camera.errorText = c.text;
        _CHANNEL_INFO block = Block();
        ConnectRequest request{1};
        EXPECT_EQ(f.client->GetLastFailure(), 0u);
        EXPECT_EQ(f.client->Connect(&block, &request), 0);
        EXPECT_EQ(f.client->GetLastFailure(), 2u);
        EXPECT_FALSE(f.client->Active());
        EXPECT_EQ(block.errorCode, c.code);
        EXPECT_STREQ(block.errorText, c.text);
        EXPECT_EQ(ConnectFailureText(block), c.shown);
        // The client kept nothing of the camera but the error.
        _CHANNEL_INFO kept{};
        ConnectRequest keptRequest{};
        ASSERT_EQ(f.client->GetInfo(&kept, &keptRequest, 1), 1);
        EXPECT_STREQ(kept.host, "");
        EXPECT_EQ(kept.errorCode, c.code);
    }
}

TEST(CapNetClient, FramesRouteByMediumAndEveryFrameRestartsTheWatchdog) {
    Fixture f;
    f.camera.connectResults = {1};
    ASSERT_EQ(f.Connect(), 1);
    EXPECT_EQ(f.client->Counter(), kWatchdogRestart);
    struct Case {
        uint16_t medium;  // 0: a frame of no bytes
        size_t audio, video;
    };
    for (const Case& c : {Case{1, 1, 0}, Case{2, 1, 1}, Case{3, 1, 1}, Case{0, 1, 1}}) {
        SCOPED_TRACE(c.medium);
        for (int i = 0; i < 5; ++i) {
            f.client->OnTimer();
        }
        EXPECT_EQ(f.client->Counter(), kWatchdogRestart - 5);
        if (c.medium == 0) {
            f.camera.EmptyFrame();
        } else {
            f.camera.Frame(c.medium, 100);
        }
        EXPECT_EQ(f.client->Counter(), kWatchdogRestart);
        EXPECT_EQ(f.channel.audio.size(), c.audio);
        EXPECT_EQ(f.channel.video.size(), c.video);
    }
    EXPECT_EQ(f.channel.video.front(), 148);  // header and payload, as the library gave them
}

TEST(CapNetClient, WatchdogReconnectsUntilItGivesUp) {
    Fixture f;
    f.camera.connectResults = {1};  // the first connect only
    ASSERT_EQ(f.Connect(), 1);
    std::vector<int32_t> attemptsAt;
    for (int step = 0; step < 2000 && f.client->Active(); ++step) {
        const int32_t before = f.client->Counter();
        const int connects = f.camera.connects;
        f.client->OnTimer();
        if (f.camera.connects != connects) {
            attemptsAt.push_back(before);
            EXPECT_EQ(f.camera.hosts.back(), "127.0.0.1");  // the block it kept
        }
    }
    EXPECT_FALSE(f.client->Active());
    ASSERT_EQ(attemptsAt.size(), 5u + 29u);
    EXPECT_EQ(attemptsAt.front(), 1790);
    EXPECT_EQ(attemptsAt[5], 1740);
    EXPECT_EQ(attemptsAt.back(), 60);
    // Given up: no more attempts, and the channel was not told.
    const int connects = f.camera.connects;
    for (int i = 0; i < 100; ++i) {
        f.client->OnTimer();
    }
    EXPECT_EQ(f.camera.connects, connects);
    EXPECT_EQ(f.channel.stateRefreshes, 0);
}

// While no frame arrives the owner hears, every step from the third on, that the picture is not
// live, first as reconnecting, at the end as given up; a frame ends the notices.
TEST(CapNetClient, StoppedFramesAreToldEachStepUntilAFrameComes) {
    Fixture f;
    f.camera.connectResults = {1};
    ASSERT_EQ(f.Connect(), 1);
    f.client->OnTimer();
    f.client->OnTimer();
    EXPECT_TRUE(f.channel.framesStopped.empty()) << "two steps without a frame are still live";
    f.client->OnTimer();
    EXPECT_EQ(f.channel.framesStopped, std::vector<bool>{true});
    f.client->OnTimer();
    EXPECT_EQ(f.channel.framesStopped.size(), 2u);

    f.camera.Frame(2, 10);
    f.channel.framesStopped.clear();
    f.client->OnTimer();
    f.client->OnTimer();
    EXPECT_TRUE(f.channel.framesStopped.empty());

    // Every attempt fails until the watchdog gives up: the last notice says so.
    for (int step = 0; step < 2000 && f.client->Active(); ++step) {
        f.client->OnTimer();
    }
    ASSERT_FALSE(f.client->Active());
    ASSERT_FALSE(f.channel.framesStopped.empty());
    EXPECT_FALSE(f.channel.framesStopped.back());
    EXPECT_EQ(std::count(f.channel.framesStopped.begin(), f.channel.framesStopped.end(), false), 1);
}

// The connection's progress lines go to the trace sink, never to standard output.
TEST(CapNetClient, ConnectionLinesGoToTheTraceNotStandardOutput) {
    std::vector<std::string> traced;
    platform::ScopedTraceHook hook([&](std::string_view line) { traced.emplace_back(line); });
    ::testing::internal::CaptureStdout();
    {
        Fixture f;
        f.camera.connectResults = {1, 0};
        f.camera.errorCode = 1;
        f.camera.errorText = "RTSP SOCKET : CONNECT ERROR";
        ASSERT_EQ(f.Connect(), 1);
        for (int i = 0; i < 10; ++i) {
            f.client->OnTimer();  // the 10th reconnects, and fails
        }
        f.Connect(0);
    }
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    for (const char* line :
         {"### CONNECT SUCCESS ###\n", "### RECONNECT... ###\n", "ErrorCode : 1\n",
          "ErrorText : RTSP SOCKET : CONNECT ERROR\n", "### DISCONNECT ###\n"}) {
        EXPECT_NE(std::find(traced.begin(), traced.end(), line), traced.end()) << line;
    }
}

TEST(CapNetClient, SuccessfulReconnectStartsTheCycleAgain) {
    Fixture f;
    f.camera.connectResults = {1, 0, 1};
    ASSERT_EQ(f.Connect(), 1);
    for (int i = 0; i < 10; ++i) {
        f.client->OnTimer();  // the 10th fails
    }
    EXPECT_EQ(f.client->Counter(), 1789);
    for (int i = 0; i < 10; ++i) {
        f.client->OnTimer();  // the 20th succeeds
    }
    EXPECT_EQ(f.client->Counter(), kWatchdogRestart);
    EXPECT_EQ(f.camera.connects, 3);
    // The new connection's frames reach the channel.
    f.camera.Frame(2, 10);
    EXPECT_EQ(f.channel.video.size(), 1u);
}

TEST(CapNetClient, DisconnectRequestRefreshesTheChannel) {
    Fixture f;
    f.camera.connectResults = {1};
    ASSERT_EQ(f.Connect(), 1);
    EXPECT_EQ(f.Connect(0), 1);
    EXPECT_EQ(f.channel.stateRefreshes, 1);
    EXPECT_FALSE(f.client->Active());
    EXPECT_EQ(f.camera.closes, 1);
}

TEST(CRtspConnection, TwoWayStateAndSwitch) {
    constexpr uint32_t kSsrc = 0x1234;
    struct Case {
        const char* name;
        std::vector<int> statuses;  // reported in order, mode 2
        bool supported, mayStart, ready;
    };
    for (const Case& c : {
             Case{"Free", {-1}, true, true, false},
             Case{"Granted", {-1, static_cast<int>(kSsrc)}, true, true, true},
             Case{"HeldByAnother", {-1, 0x9999}, true, false, false},
         }) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        CRtspConnection connection([&](void* user, MediaCallback cb) {
            return std::make_unique<FakeSocket>(camera, user, cb);
        });
        for (int status : c.statuses) {
            camera.TwoWayReport(2, kSsrc, status);
        }
        EXPECT_EQ(connection.TwoWaySupported(), c.supported);
        EXPECT_EQ(connection.TwoWayMayStart(), c.mayStart);
        EXPECT_EQ(connection.TwoWayReady(), c.ready);
    }

    // On while free, then off before the grant: nothing more is sent, the flag still clears.
    FakeCamera camera;
    CRtspConnection connection([&](void* user, MediaCallback cb) {
        return std::make_unique<FakeSocket>(camera, user, cb);
    });
    camera.TwoWayReport(2, kSsrc, -1);
    connection.TwoWayOnOff(1);
    connection.TwoWayOnOff(1);
    EXPECT_TRUE(connection.TwoWayOn());
    connection.TwoWayOnOff(0);
    EXPECT_FALSE(connection.TwoWayOn());
    EXPECT_EQ(camera.twoWaySwitches, std::vector<int>{1});
    // A mode other than 2 is no talk-back: switching on sends nothing.
    camera.TwoWayReport(1, kSsrc, -1);
    connection.TwoWayOnOff(1);
    EXPECT_EQ(camera.twoWaySwitches, std::vector<int>{1});
}

}  // namespace
}  // namespace viewer
