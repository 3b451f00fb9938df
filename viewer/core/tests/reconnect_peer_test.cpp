// The viewer's connection over libmirrasol.so against GStreamer's RTSP server: the server is
// killed and started again on the same port, and the watchdog brings the stream back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/peer_process.h"
#include "testing/test_process.h"
#include "viewer/core/connection_manager.h"
#include "viewer/core/net_client.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;
using testing_support::PeerProcess;

// Channel counts frames per medium in atomics, because frames arrive on the connection's own
// threads while the test reads the counts from its thread; state changes are ignored.
struct Channel final : ConnectionOwner {
    std::atomic<int> audio{0}, video{0};
    void OnAudioFrame(const uint8_t*, int) override { ++audio; }
    void OnVideoFrame(const uint8_t*, int) override { ++video; }
    void OnConnectionState() override {}
};

// The first camera is started with port 0 and its port is read back afterwards; the restarted
// camera is asked for that same port, which is where the viewer keeps trying.
std::unique_ptr<PeerProcess> Camera(int port) {
    return std::make_unique<PeerProcess>(
        "camsim.py", std::vector<std::string>{"--port", std::to_string(port), "--mount",
                                              "/stream1=h264+pcmu", "--lifetime", "600"});
}

TEST(ViewerConnection, WatchdogReconnectsToARestartedServer) {
    auto camera = Camera(0);
    ASSERT_TRUE(camera->Ready());
    const int port = camera->Port();

    Channel channel;
    // Every socket the factory builds is counted, so each reconnect attempt by the watchdog shows
    // as one more.
    std::atomic<int> sockets{0};
    CConnectionManager manager(
        &channel,
        [&](void* user, MediaCallback callback) {
            ++sockets;
            return MakeMirrasolSocket(user, callback);
        },
        WatchdogTiming{.tickMs = 50});
    ASSERT_EQ(manager.Start(), 1);

    _CHANNEL_INFO block{};
    block.Init();
    SetField(block.host, "127.0.0.1");
    SetField(block.stream, "stream1");
    SetField(block.user, "user");
    SetField(block.password, "pass");
    block.port = static_cast<uint32_t>(port);
    block.channelCount = 1;
    // A request with 1 switches the channel on; the same block sent later with 0 switches it off.
    ConnectRequest on{1};
    ASSERT_EQ(manager.Connect(&block, &on), 1) << block.errorText;
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return channel.video >= 25 && channel.audio >= 25; }));
    // Exactly one socket while frames flowed: nothing reconnected during a healthy stream.
    EXPECT_EQ(sockets.load(), 1);

    camera->Stop();
    camera.reset();
    // Frames stop; the watchdog's attempts fail while nothing listens.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return sockets.load() >= 2; }, 20s));
    // The count when the server went down, so the wait below needs 25 frames that arrived after
    // the restart.
    const int before = channel.video.load();

    camera = Camera(port);
    ASSERT_TRUE(camera->Ready());
    ASSERT_EQ(camera->Port(), port);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return channel.video >= before + 25; }, 60s))
        << channel.video.load() << " video frames, " << sockets.load() << " sockets";
    EXPECT_TRUE(manager.Client()->Active());

    ConnectRequest off{0};
    EXPECT_EQ(manager.Connect(&block, &off), 1);
    const int atStop = channel.video.load();
    std::this_thread::sleep_for(200ms);
    // Once switched off, no video frame may arrive during the 200 ms pause.
    EXPECT_EQ(channel.video.load(), atStop);
    manager.Stop();
}

}  // namespace
}  // namespace viewer
