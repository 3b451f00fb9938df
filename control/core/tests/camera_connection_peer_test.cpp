// The camera connection against real peers on 127.0.0.1: GStreamer's RTSP server (camsim.py)
// for the stream and the camera's HTTP side (camhttp.py) for the event push, seen by an owner
// that records every notice as it arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/core/cnet_parlow.h"
#include "platform/trace/notepad_trace.h"
#include "testing/loopback_listener.h"
#include "testing/peer_process.h"
#include "testing/rtp_camera.h"
#include "testing/test_process.h"

namespace control {
namespace {

using namespace std::chrono_literals;
using testing_support::PeerProcess;
using testing_support::WaitUntil;

const bool kOwnPortRange = [] {
    // Hands this process's own port range to _Tolvane_SetPortRange once, during static
    // initialization and so before any test runs; the bool only gives the immediately called
    // lambda somewhere to run.
    const testing_support::PortRange range = testing_support::OwnPortRange();
    _Tolvane_SetPortRange(range.low, range.high);
    return true;
}();

// One notice as the owner saw it, with what its pointer showed during the call.
struct Notice {
    // Filled by Info: for frames, word 0 is the medium and word 1 the channel; for status notices,
    // word 0 is 0, word 1 the code, word 2 the channel and word 3 the library code, which only
    // connect errors set.
    uint32_t info[4];
    uint32_t connected = 0;       // status notices 0 and 1: the channel's connected byte
    std::string text;             // 17
    std::vector<uint32_t> words;  // 2..10: the words pointed at
    std::vector<uint8_t> frame;   // frames: header and payload
};

// Receives the connection's callbacks and turns each into one Notice, appended in arrival order;
// the public readers take the same mutex, so a test may poll while notices still arrive.
class Owner final : public CameraOwner {
public:
    // Returns a copy, so callers can walk it without holding the lock while callbacks keep
    // appending.
    std::vector<Notice> Notices() {
        std::lock_guard lock(mutex);
        return notices;
    }
    // Counts notices whose type matches and, unless code is left at the ~0u wildcard, whose second
    // word matches too; e.g. Count(0, 1) counts reconnect results and Count(2) counts type-2
    // frames on any channel.
    size_t Count(uint32_t type, uint32_t code = ~0u) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const Notice& x : notices) {
            n += x.info[0] == type && (code == ~0u || x.info[1] == code) ? 1 : 0;
        }
        return n;
    }
    size_t Size() {
        std::lock_guard lock(mutex);
        return notices.size();
    }

private:
    // Each notice logged as its {type, code or channel, channel, library code} words.
    static Notice Info(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
        Notice n;
        n.info[0] = w0;
        n.info[1] = w1;
        n.info[2] = w2;
        n.info[3] = w3;
        return n;
    }
    // Copies the frame during the call, because the tests read it only after the callback has
    // returned: WriteFrameHeader fills the first kMediaHeaderBytes and the payload follows.
    void OnFrame(uint32_t channel, const MediaFrame& frame) override {
        Notice n = Info(static_cast<uint32_t>(frame.medium), channel, 0, 0);
        // Sized to RecordBytes, which the copy below takes to be at least kMediaHeaderBytes plus
        // the payload length.
        n.frame.resize(frame.RecordBytes());
        WriteFrameHeader(frame,
                         std::span<uint8_t, kMediaHeaderBytes>(n.frame.data(), kMediaHeaderBytes));
        std::copy(frame.payload.begin(), frame.payload.end(), n.frame.begin() + kMediaHeaderBytes);
        Add(std::move(n));
    }
    // Reads the channel's connected byte inside the callback, so the notice keeps its value at
    // that moment rather than after later changes.
    void OnConnectResult(uint32_t channel, const CameraStatusBlock& status) override {
        Notice n = Info(0, 0, channel, 0);
        n.connected = status.connected[channel].load();
        Add(std::move(n));
    }
    void OnReconnectResult(uint32_t channel, const CameraStatusBlock& status) override {
        Notice n = Info(0, 1, channel, 0);
        n.connected = status.connected[channel].load();
        Add(std::move(n));
    }
    // Code 17, with the library code in the last word; the text is copied because a string_view
    // need not outlive the call.
    void OnConnectError(uint32_t channel, uint32_t libraryCode, std::string_view text) override {
        Notice n = Info(0, 17, channel, libraryCode);
        n.text = std::string(text);
        Add(std::move(n));
    }
    // Single-value notices go through Word with their code: 2 picture size, 3 frame rate, 4 bit
    // rate, 5 codec and 8 motion.
    void OnPictureSize(uint32_t channel, uint32_t size) override { Word(2, channel, size); }
    void OnFrameRate(uint32_t channel, uint32_t fps) override { Word(3, channel, fps); }
    void OnBitRate(uint32_t channel, uint32_t bits) override { Word(4, channel, bits); }
    void OnCodec(uint32_t channel, uint32_t fourcc) override { Word(5, channel, fourcc); }
    void OnMotion(uint32_t channel, uint32_t motion) override { Word(8, channel, motion); }
    // Sensor and relay notices carry no channel, only the mask and state pair, so EventNotices
    // yields {code, 0, mask, state} for them.
    void OnSensor(uint32_t mask, uint32_t state) override {
        Notice n = Info(0, 9, 0, 0);
        n.words = {mask, state};
        Add(std::move(n));
    }
    void OnRelay(uint32_t mask, uint32_t state) override {
        Notice n = Info(0, 10, 0, 0);
        n.words = {mask, state};
        Add(std::move(n));
    }
    void Word(uint32_t code, uint32_t channel, uint32_t word) {
        Notice n = Info(0, code, channel, 0);
        n.words = {word};
        Add(std::move(n));
    }
    void Add(Notice n) {
        std::lock_guard lock(mutex);
        notices.push_back(std::move(n));
    }

    std::mutex mutex;
    std::vector<Notice> notices;
};

// Starts camsim.py serving one mount, /cam, with H.264 video and PCMU audio; tests read the port
// actually used through Port(), and a fixed port lets a restarted camera return where the
// connection expects it.
std::unique_ptr<PeerProcess> Camera(int port = 0) {
    return std::make_unique<PeerProcess>(
        "camsim.py", std::vector<std::string>{"--port", std::to_string(port), "--mount",
                                              "/cam=h264+pcmu", "--lifetime", "600"});
}

// Starts camhttp.py, which logs the requests it receives to log; extra appends options such as a
// parts file.
std::unique_ptr<PeerProcess> HttpCamera(const std::string& log,
                                        const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--port", "0", "--log", log, "--lifetime", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camhttp.py", args);
}

CAMERA_SETTINGS Settings(int rtspPort, int webPort) {
    CAMERA_SETTINGS s;
    s.enabled = 1;
    s.name = "127.0.0.1(" + std::to_string(rtspPort) + ")";
    s.host = "localhost";
    s.rtspPort = static_cast<uint32_t>(rtspPort);
    s.webPort = static_cast<uint32_t>(webPort);
    s.transport = TRANSPORT_INTERLEAVED;
    s.namingFlag = 0;
    s.wantAudio = 1;
    s.user = "admin";
    s.password = "pass";
    s.streamNames = "cam";
    return s;
}

// Milliseconds of the steady clock, the monotonic base for the sped-up clock in the watchdog test.
uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Reads a T at a byte offset with memcpy, which avoids a misaligned read from the byte vector; the
// caller must keep offset + sizeof(T) within bytes.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Video frames that followed the first successful reconnect (0 before one).
size_t FramesAfterAReconnect(Owner& owner) {
    const std::vector<Notice> n = owner.Notices();
    for (size_t i = 0; i < n.size(); ++i) {
        if (n[i].info[0] == 0 && n[i].info[1] == 1 && n[i].connected == 1) {
            size_t frames = 0;
            for (size_t j = i + 1; j < n.size(); ++j) {
                frames += n[j].info[0] == 2 ? 1 : 0;
            }
            return frames;
        }
    }
    return 0;
}

// Checks the header layout field by field against the simulator's stream; a probe that always
// answers 320x240 makes the picture size in each header and the single size notice predictable.
TEST(CameraConnectionPeer, FramesArriveWithTheirHeaders) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    std::mutex probeMutex;
    std::vector<std::pair<uint32_t, bool>> probes;  // fourcc, starts with a start code
    CameraServices services = DefaultCameraServices();
    services.probeVideoSize = [&](uint32_t fourcc, const uint8_t* frame, size_t length) {
        std::lock_guard lock(probeMutex);
        probes.push_back({fourcc, length > 4 && std::memcmp(frame, "\0\0\0\1", 4) == 0});
        // Packs width high and height low: (320 << 16) | 240 = 0x014000F0, which the header checks
        // below expect as 240 at offset 12 and 320 at offset 14.
        return (320u << 16) | 240u;
    };
    Owner owner;
    Cnet_parlow connection(services);
    connection.SetOwner(&owner);
    // These two readings bracket the run, so every video frame's wall time at offset 32 must lie
    // between before and after.
    const uint64_t before = DefaultCameraServices().nowMs();
    ASSERT_EQ(connection.Open(Settings(camera->Port(), testing_support::ClosedPort())), 1u);
    // Forty video and twenty-five audio frames give the per-frame checks and the audio wall-time
    // match enough samples.
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(2) >= 40 && owner.Count(1) >= 25; }, 20s));
    connection.Close();
    const uint64_t after = DefaultCameraServices().nowMs();
    // Count at Close, compared after a 200 ms pause to show that no callback runs once Close has
    // returned.
    const size_t atClose = owner.Size();

    const std::vector<Notice> notices = owner.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].info[0], 0u);
    EXPECT_EQ(notices[0].info[1], 0u) << "first connect result";
    EXPECT_EQ(notices[0].connected, 1u);
    uint64_t lastPts = 0;
    bool firstVideo = true;
    size_t sizeNotices = 0;
    std::set<uint64_t> videoWalls;
    std::vector<uint64_t> audioWalls;
    for (const Notice& n : notices) {
        if (n.info[0] == 0 && n.info[1] == 2) {
            ++sizeNotices;
            EXPECT_EQ(n.words[0], (320u << 16) | 240u);
        }
        if (n.info[0] == 2) {
            const auto& b = n.frame;
            EXPECT_EQ(n.info[1], 0u);
            // Offset 2 holds the medium (2 here, 1 for audio), 4 the fourcc, 8 a value at least 1,
            // and 12 and 14 the picture size; then 28 at least 1, 32 the wall time and 40 the
            // presentation time.
            EXPECT_EQ(At<uint16_t>(b, 2), 2);
            EXPECT_EQ(At<uint32_t>(b, 4), kFourCcH264);
            EXPECT_GT(At<uint32_t>(b, 8), 0u);
            EXPECT_EQ(At<uint16_t>(b, 12), 240);
            EXPECT_EQ(At<uint16_t>(b, 14), 320);
            EXPECT_EQ(At<uint32_t>(b, 16) >> 24, 0u);
            EXPECT_GE(At<uint32_t>(b, 28), 1u);
            const uint64_t wall = At<uint64_t>(b, 32);
            const uint64_t pts = At<uint64_t>(b, 40);
            EXPECT_GE(wall, before);
            EXPECT_LE(wall, after);
            // Presentation times never go backwards across video frames in arrival order.
            EXPECT_GE(pts, lastPts);
            // The payload checked at offset 48 opens with the four-byte start code 00 00 00 01,
            // the same test the probe makes.
            EXPECT_EQ(std::memcmp(b.data() + 48, "\0\0\0\1", 4), 0);
            // Only the first video frame is held to the key-frame value at offset 0 and a clear
            // low bit at offset 16.
            if (firstVideo) {
                EXPECT_EQ(At<uint16_t>(b, 0), 1) << "a stream starts with a key frame";
                EXPECT_EQ(At<uint32_t>(b, 16) & 1, 0u);
                firstVideo = false;
            }
            lastPts = pts;
            videoWalls.insert(wall);
        }
        if (n.info[0] == 1) {
            const auto& b = n.frame;
            EXPECT_EQ(At<uint16_t>(b, 0), 1);
            EXPECT_EQ(At<uint16_t>(b, 2), 1);
            EXPECT_EQ(At<uint32_t>(b, 4), kFourCcG711);
            EXPECT_EQ(At<uint32_t>(b, 8), 160u);
            EXPECT_EQ(At<uint16_t>(b, 12), 16);
            EXPECT_EQ(At<uint16_t>(b, 14), 8000);
            audioWalls.push_back(At<uint64_t>(b, 32));
        }
    }
    // Each audio frame's wall time must equal one video frame's exactly, which is why videoWalls
    // is a set.
    for (const uint64_t wall : audioWalls) {
        EXPECT_EQ(videoWalls.count(wall), 1u) << "audio carries a video frame's wall time";
    }
    EXPECT_EQ(sizeNotices, 1u);
    {
        std::lock_guard lock(probeMutex);
        ASSERT_EQ(probes.size(), 1u) << "probed once, on the first key frame";
        EXPECT_EQ(probes[0].first, kFourCcH264);
        EXPECT_TRUE(probes[0].second);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(owner.Size(), atClose) << "nothing after Close";
}

// A port nothing listens on gives exactly two notices, the error with library code 1 and then the
// connect result with connected 0, and leaves channel 0 in kChannelConnectFailed.
TEST(CameraConnectionPeer, ClosedPortReportsConnectError) {
    Owner owner;
    Cnet_parlow connection;
    connection.SetOwner(&owner);
    const int port = testing_support::ClosedPort();
    ASSERT_EQ(connection.Open(Settings(port, port)), 1u);
    // Waiting for the result is enough, since the error is expected before it, as notices[0].
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(0, 0) >= 1; }, 20s));
    const std::vector<Notice> notices = owner.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(notices[0].info, notices[0].info + 4),
              (std::vector<uint32_t>{0, 17, 0, 1}));
    EXPECT_EQ(notices[0].text, "RTSP SOCKET : CONNECT ERROR");
    EXPECT_EQ(std::vector<uint32_t>(notices[1].info, notices[1].info + 4),
              (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(notices[1].connected, 0u);
    EXPECT_EQ(connection.Client()->ChannelState(0), kChannelConnectFailed);
    connection.Close();
}

// Stops the simulator while frames flow and restarts it on the same port, then checks the order of
// notices and the trace of reconnect tries.
TEST(CameraConnectionPeer, WatchdogReconnectsAfterTheServerRestarts) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    const int port = camera->Port();
    // Ticks of 50 ms on a clock that runs 20 times as fast: the watchdog's seconds pass in
    // ticks, as they do in the field.
    CameraServices services = DefaultCameraServices();
    const uint64_t origin = services.nowMs();
    const uint64_t start = SteadyMs();
    // Steady time scaled by 20 from origin: after 1,000 ms of steady time, nowMs returns origin +
    // 20,000.
    services.nowMs = [origin, start] { return origin + (SteadyMs() - start) * 20; };
    CameraTiming timing;
    timing.watchdogTick = 50ms;
    std::mutex traceMutex;
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        traces.emplace_back(line);
    });
    Owner owner;
    Cnet_parlow connection(services, timing);
    connection.SetOwner(&owner);
    ASSERT_EQ(connection.Open(Settings(port, testing_support::ClosedPort())), 1u);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(2) >= 10; }, 20s));

    // The peer is stopped and destroyed before Camera(port) reuses its port.
    camera->Stop();
    camera.reset();
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(0, 1) >= 1; }, 20s))
        << "a failed reconnect is reported";
    camera = Camera(port);
    ASSERT_TRUE(camera->Ready());
    // Frames count only after a reconnect result with connected 1, so frames from before the loss
    // cannot satisfy this wait.
    ASSERT_TRUE(WaitUntil([&] { return FramesAfterAReconnect(owner) >= 10; }, 30s));
    EXPECT_EQ(connection.Client()->ChannelState(0), kChannelReconnected);
    connection.Close();

    // In order: the first result and frames; the loss itself is not reported; then failed
    // tries (17, each followed by its result), then the reconnect, and frames again.
    const std::vector<Notice> n = owner.Notices();
    ASSERT_EQ(n[0].info[1], 0u);
    EXPECT_EQ(n[0].connected, 1u);
    size_t i = 1;
    // Walks the first run of frames; a status notice with code 0 or 1 here, before the first
    // error, would mean the loss itself was reported.
    while (i < n.size() && !(n[i].info[0] == 0 && n[i].info[1] == 17)) {
        EXPECT_FALSE(n[i].info[0] == 0 && n[i].info[1] <= 1) << "notice " << i;
        ++i;
    }
    ASSERT_LT(i, n.size());
    bool reconnected = false;
    // From the first error up to the successful reconnect result only status notices may appear;
    // the loop stops right after that result, so the frames that follow are not checked here.
    for (; i < n.size() && !reconnected; ++i) {
        ASSERT_EQ(n[i].info[0], 0u) << "no frame while the server is down (notice " << i << ")";
        if (n[i].info[1] == 17) {
            EXPECT_EQ(n[i].text, "RTSP SOCKET : CONNECT ERROR");
            ASSERT_LT(i + 1, n.size());
            EXPECT_EQ(n[i + 1].info[1], 1u) << "each failure is followed by its result";
            EXPECT_EQ(n[i + 1].connected, 0u);
        } else if (n[i].info[1] == 1 && n[i].connected == 1) {
            reconnected = true;
        }
    }
    EXPECT_TRUE(reconnected);
    std::lock_guard lock(traceMutex);
    size_t tries = 0;
    // Counts exact trace lines for channel 0; two or more means at least one try failed before the
    // one that reconnected.
    for (const std::string& line : traces) {
        tries += line == "cam : Reconnect Try, CH = 0\r\n" ? 1 : 0;
    }
    EXPECT_GE(tries, 2u);
}

// Counts lines that begin with start, a last line without a newline included; e.g. "drop a\nplay
// b\ndrop c" gives 2 for "drop ".
size_t LinesStartingWith(const std::string& text, const std::string& start) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        n += text.compare(at, start.size(), start) == 0 ? 1 : 0;
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

// A camera that drops every stream a second after it starts (the library's loss notice, as after
// 10 s of silence). The first loss is reconnected at once: the watchdog, which would otherwise
// wait its count of silent ticks, never ticks here. The second comes within the early retry time
// of that reconnect (the clock stands still) and is left to the watchdog's pace.
TEST(CameraConnectionPeer, ALostStreamIsReconnectedAtOnceOnlyOnceInAWhile) {
    const std::string log = testing_support::TempPath("rtpcam-drop.log");
    auto camera = testing_support::RtpCamera({"--switch", "drop@1", "--log", log});
    ASSERT_TRUE(camera->Ready());
    CameraServices services = DefaultCameraServices();
    const uint64_t frozen = services.nowMs();
    // No time passes on this clock, so the early retry window opened by the first reconnect cannot
    // run out.
    services.nowMs = [frozen] { return frozen; };
    CameraTiming timing;
    timing.watchdogTick = std::chrono::hours(1);
    std::mutex traceMutex;
    size_t tries = 0;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(traceMutex);
        tries += line.find("Reconnect Try, CH = 0") != std::string_view::npos ? 1 : 0;
    });
    const auto triesSoFar = [&] {
        std::lock_guard lock(traceMutex);
        return tries;
    };
    Owner owner;
    Cnet_parlow connection(services, timing);
    connection.SetOwner(&owner);
    CAMERA_SETTINGS settings = Settings(camera->Port(), testing_support::ClosedPort());
    settings.wantAudio = 0;
    ASSERT_EQ(connection.Open(settings), 1u);

    // The first drop comes a second after play; five frames after a reconnect result show the
    // immediate reconnect worked.
    ASSERT_TRUE(WaitUntil([&] { return FramesAfterAReconnect(owner) >= 5; }, 60s))
        << "no reconnect before the watchdog's tick; camera log:\n"
        << testing_support::ReadFile(log);
    // One try and one connect result so far, both from the first connection and its single
    // reconnect.
    EXPECT_EQ(triesSoFar(), 1u);
    EXPECT_EQ(owner.Count(0, 0), 1u) << "the loss itself is not reported";

    // Waits for the camera's log to show the second drop, which follows the reconnect's play.
    ASSERT_TRUE(WaitUntil(
        [&] { return LinesStartingWith(testing_support::ReadFile(log), "drop ") >= 2; }, 60s));
    // Whatever the loss would start starts in a moment; give it a generous one.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(triesSoFar(), 1u);
    // Two plays, the first stream and the one reconnect; a third would mean the second loss was
    // also reconnected at once.
    EXPECT_EQ(LinesStartingWith(testing_support::ReadFile(log), "play "), 2u);
    EXPECT_EQ(connection.Client()->ChannelState(0), kChannelReconnected);
    connection.Close();
}

TEST(CameraConnectionPeer, CloseDuringAHangingConnectReturnsAndNothingFollows) {
    // A listener whose accept queue is full drops further SYNs: the connect hangs.
    testing_support::LoopbackListener listener(0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    std::vector<platform::UniqueFd> fillers;
    // Three nonblocking connects that are never accepted are meant to fill that queue; their
    // results are ignored.
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the fillers' handshakes time to settle before the connection tries.
    std::this_thread::sleep_for(50ms);

    Owner owner;
    Cnet_parlow connection;
    connection.SetOwner(&owner);
    CAMERA_SETTINGS settings = Settings(listener.Port(), listener.Port());
    // With a 30 s connect wait, a Close that returned only when the connect ended would take far
    // longer than the 10 s allowed below.
    settings.connectTimeout = 30;
    ASSERT_EQ(connection.Open(settings), 1u);
    std::this_thread::sleep_for(300ms);
    // No notice after 300 ms means the connect is still pending; otherwise there is no hanging
    // connect to close.
    ASSERT_EQ(owner.Size(), 0u) << "the connect did not hang; nothing to test";
    const auto begin = std::chrono::steady_clock::now();
    connection.Close();
    // Well before the 30-s connect wait would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(owner.Size(), 0u) << "no result after Close";
}

// A name server the test answers for: each lookup waits until the test lets it go.
class HeldLookup {
public:
    // Records the host and wakes waiters in Asked, then blocks the resolving thread until Release;
    // because m_released stays true, every later call returns the same answer at once.
    std::optional<std::string> Resolve(const std::string& host) {
        std::unique_lock lock(m_mutex);
        m_asked.push_back(host);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return m_answer;
    }
    // The answer and the flag are set together under the lock, so a woken Resolve sees both;
    // nullopt stands for a failed lookup.
    void Release(std::optional<std::string> answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<std::string> Asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
    std::optional<std::string> m_answer;
    bool m_released = false;
};

// The lambda keeps a reference, so lookup must outlive the connection built from these services;
// each test declares it before the connection, so it is destroyed after.
CameraServices WithLookup(HeldLookup& lookup) {
    CameraServices services = DefaultCameraServices();
    services.resolveIpv4 = [&lookup](const std::string& host) { return lookup.Resolve(host); };
    return services;
}

std::vector<uint32_t> Info(const Notice& n) {
    return std::vector<uint32_t>(n.info, n.info + 4);
}

// A host that does not resolve fails as a refused connection does: the why with the library's
// connect failure code, then the failed result with nothing connected. Open does not wait for
// the name server.
TEST(CameraConnectionPeer, AHostThatDoesNotResolveReportsWhyAndTheFailedResult) {
    struct Case {
        const char* what;
        bool systemResolver;
    };
    // One case with the held lookup, where Open can be seen returning before any answer, and one
    // with the system resolver, where the reserved .invalid name fails without the test's help.
    for (const Case& c : {Case{"the test's name server", false}, Case{"the system's", true}}) {
        SCOPED_TRACE(c.what);
        HeldLookup lookup;
        Owner owner;
        Cnet_parlow connection(c.systemResolver ? DefaultCameraServices() : WithLookup(lookup));
        connection.SetOwner(&owner);
        CAMERA_SETTINGS settings = Settings(554, 80);
        settings.host = "no-such-camera.invalid";
        ASSERT_EQ(connection.Open(settings), 1u);
        if (!c.systemResolver) {
            // Open has returned while the lookup still waits.
            ASSERT_TRUE(WaitUntil([&] { return lookup.Asked().size() == 1; }));
            EXPECT_EQ(lookup.Asked()[0], "no-such-camera.invalid");
            EXPECT_EQ(owner.Size(), 0u);
            // The channel already reads connecting while the name is unresolved.
            EXPECT_EQ(connection.Client()->ChannelState(0), kChannelConnecting);
            // nullopt fails the lookup, which must yield the same two notices as the system
            // resolver's failure.
            lookup.Release(std::nullopt);
        }
        ASSERT_TRUE(WaitUntil([&] { return owner.Count(0, 0) >= 1; }, 20s));
        const std::vector<Notice> notices = owner.Notices();
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(Info(notices[0]), (std::vector<uint32_t>{0, 17, 0, 1}));
        EXPECT_EQ(notices[0].text, "Get IP Fail : no-such-camera.invalid");
        EXPECT_EQ(Info(notices[1]), (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(notices[1].connected, 0u);
        EXPECT_EQ(connection.Client()->ChannelState(0), kChannelConnectFailed);
        connection.Close();
    }
}

// A name that resolves is connected to at its address.
TEST(CameraConnectionPeer, AHostNameIsConnectedToAtTheAddressItResolvesTo) {
    testing_support::LoopbackListener rtsp;
    HeldLookup lookup;
    Owner owner;
    Cnet_parlow connection(WithLookup(lookup));
    connection.SetOwner(&owner);
    CAMERA_SETTINGS settings = Settings(rtsp.Port(), rtsp.Port());
    settings.host = "camera.test";
    ASSERT_EQ(connection.Open(settings), 1u);
    ASSERT_TRUE(WaitUntil([&] { return lookup.Asked().size() == 1; }));
    EXPECT_FALSE(rtsp.Accept(100).Valid()) << "nothing connects before the answer";
    lookup.Release("127.0.0.1");
    // The answer is loopback, where this listener waits, so an accepted connection shows the
    // resolved address was used.
    EXPECT_TRUE(rtsp.Accept(5000).Valid());
    connection.Close();
}

// A close while the name server has not answered: once it answers, nothing more happens.
TEST(CameraConnectionPeer, CloseDuringALookupLeavesNothingToFollow) {
    testing_support::LoopbackListener rtsp;
    HeldLookup lookup;
    Owner owner;
    Cnet_parlow connection(WithLookup(lookup));
    connection.SetOwner(&owner);
    CAMERA_SETTINGS settings = Settings(rtsp.Port(), rtsp.Port());
    settings.host = "camera.test";
    ASSERT_EQ(connection.Open(settings), 1u);
    ASSERT_TRUE(WaitUntil([&] { return lookup.Asked().size() == 1; }));
    // Releases the lookup 200 ms after this thread starts, so the answer arrives while Close runs
    // or after it, never before; without the release, Resolve would never return.
    std::thread answer([&] {
        std::this_thread::sleep_for(200ms);
        lookup.Release("127.0.0.1");
    });
    connection.Close();
    answer.join();
    EXPECT_FALSE(rtsp.Accept(300).Valid()) << "no connect after Close";
    EXPECT_EQ(owner.Size(), 0u);
}

// Keeps status notices with codes 8 to 10 as {code, channel, words...}: motion becomes {8,
// channel, state}, and sensor and relay become {code, 0, mask, state}.
std::vector<std::vector<uint32_t>> EventNotices(Owner& owner) {
    std::vector<std::vector<uint32_t>> events;
    for (const Notice& n : owner.Notices()) {
        if (n.info[0] == 0 && n.info[1] >= 8 && n.info[1] <= 10) {
            std::vector<uint32_t> e{n.info[1], n.info[2]};
            e.insert(e.end(), n.words.begin(), n.words.end());
            events.push_back(e);
        }
    }
    return events;
}

TEST(CameraConnectionPeer, EventPushReachesTheOwnerWithItsCredentialsEncoded) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    const std::string log = testing_support::TempPath("camera-push.log");
    auto http = HttpCamera(log);  // sensor, relay and motion change in turn, 100 ms apart
    ASSERT_TRUE(http->Ready());
    Owner owner;
    Cnet_parlow connection;
    connection.SetOwner(&owner);
    CAMERA_SETTINGS settings = Settings(camera->Port(), http->Port());
    // The space, ampersand and hash must reach the push request percent-encoded as %20, %26 and
    // %23, as the log check below expects.
    settings.user = "ad min";
    settings.password = "p&w#d x";
    // Two channels on the same mount, so motion can be checked per channel and the push counted
    // once.
    settings.channelCount = 2;
    settings.streamNames = "cam, cam";
    ASSERT_EQ(connection.Open(settings), 1u);
    const auto seen = [&](uint32_t code, uint32_t state) {
        for (const auto& e : EventNotices(owner)) {
            // Matches on the code and the last word, the state, whatever the channel or mask.
            if (e[0] == code && e.back() == state) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return seen(9, 1) && seen(9, 0) && seen(10, 1) && seen(10, 0) && seen(8, 1) &&
                   seen(8, 0);
        },
        20s));
    connection.Close();

    std::vector<uint32_t> lastSensor, lastRelay;
    std::vector<uint32_t> motionChannels;
    for (const auto& e : EventNotices(owner)) {
        if (e[0] == 9 || e[0] == 10) {
            EXPECT_EQ(e[1], 0u);
            EXPECT_EQ(e[2], 1u) << "{1, state}";
            auto& last = e[0] == 9 ? lastSensor : lastRelay;
            // last[3] is the previous state, so two notices in a row with the same state fail.
            EXPECT_TRUE(last.empty() || last[3] != e[3]) << "a notice only on a change";
            last = e;
        } else {
            motionChannels.push_back(e[1]);
        }
    }
    // Motion notices are expected in pairs, channel 0 then channel 1, for each change; an odd
    // trailing one is left unchecked.
    for (size_t i = 0; i + 1 < motionChannels.size(); i += 2) {
        EXPECT_EQ(motionChannels[i], 0u);
        EXPECT_EQ(motionChannels[i + 1], 1u) << "motion goes out for every channel";
    }
    const std::string requests = testing_support::ReadFile(log);
    EXPECT_NE(requests.find("GET /cgi-bin/control/requestevent.cgi?id=ad%20min&passwd=p%26w%23d"
                            "%20x&action=getevent&eventtype=all HTTP/1."),
              std::string::npos)
        << requests;
    // A second occurrence of the path after the first would mean a push was requested for more
    // than one channel.
    EXPECT_EQ(requests.find("requestevent.cgi", requests.find("requestevent.cgi") + 1),
              std::string::npos)
        << "one push, on the first channel only";
}

TEST(CameraConnectionPeer, BadPushPartsChangeNothingAndLaterPartsStillCount) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    // A part without its three values, one over the push buffer, one that fills the buffer
    // exactly (no room for a terminator: its last value, "o", ends at the buffer's end), then
    // a plain one.
    const std::string full = std::string(131'072 - 21, 'x') + "=on relay=on motion=o";
    ASSERT_EQ(full.size(), 131'072u);
    const std::string parts = testing_support::TempPath("camera-parts.json");
    // Four parts in JSON order: two values only, about 200,000 bytes, the buffer-filling one, and
    // a plain one with CRLF separators.
    testing_support::WriteFile(parts, "[\"sensor=on relay=on\", \"" + std::string(200'000, 'a') +
                                          "=on b=on c=on\", \"" + full +
                                          "\", \"sensor=off\\r\\nrelay=on\\r\\nmotion=on\\r\\n\"]");
    const std::string log = testing_support::TempPath("camera-parts.log");
    auto http = HttpCamera(log, {"--parts-file", parts, "--gap-ms", "400"});
    ASSERT_TRUE(http->Ready());
    Owner owner;
    Cnet_parlow connection;
    connection.SetOwner(&owner);
    ASSERT_EQ(connection.Open(Settings(camera->Port(), http->Port())), 1u);
    // Waits for the first motion notice, then gives any stray notice 300 ms to arrive before
    // Close.
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(0, 8) >= 1; }, 20s));
    std::this_thread::sleep_for(300ms);
    connection.Close();
    // The relay's on in the last part matches its earlier on and so gives no second relay notice.
    EXPECT_EQ(EventNotices(owner), (std::vector<std::vector<uint32_t>>{
                                       {9, 0, 1, 1}, {10, 0, 1, 1}, {9, 0, 1, 0}, {8, 0, 1}}));
}

// A CR LF in the password is caught inside Open itself: the error notice is already recorded when
// Open returns, nothing reaches the listener and the channel stays idle.
TEST(CameraConnectionPeer, LineBreakInThePasswordIsRefusedBeforeAnythingIsSent) {
    testing_support::LoopbackListener rtsp;
    Owner owner;
    Cnet_parlow connection;
    connection.SetOwner(&owner);
    CAMERA_SETTINGS settings = Settings(rtsp.Port(), rtsp.Port());
    settings.password = "pass\r\nX-Injected: 1";
    ASSERT_EQ(connection.Open(settings), 1u);
    const std::vector<Notice> notices = owner.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(notices[0].info, notices[0].info + 4),
              (std::vector<uint32_t>{0, 17, 0, 1}));
    EXPECT_EQ(notices[0].text, "Line break in user, password or stream name");
    EXPECT_FALSE(rtsp.Accept(300).Valid()) << "nothing connected";
    EXPECT_EQ(connection.Client()->ChannelState(0), kChannelIdle);
    connection.Close();
}

}  // namespace
}  // namespace control
