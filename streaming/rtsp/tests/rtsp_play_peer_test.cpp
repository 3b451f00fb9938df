// Whole connect sequences against GStreamer's RTSP server: every transport plays H.264 and
// PCMU frames to the host's callback; keep-alives hold the session; loss is noticed once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/net/unique_fd.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/media/fourcc.h"
#include "streaming/net/readiness_loop.h"
#include "streaming/rtsp/client_port_table.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtp_sprayer.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/peer_process.h"
#include "testing/scripted_peer.h"
#include "testing/test_process.h"

namespace streaming {
namespace {

// Set before any test takes a UDP port group.
const bool kOwnPortRange = (testing_host::UseOwnPortRange(), true);

using namespace std::chrono_literals;
using testing_host::Con;
using testing_host::Frame;
using testing_host::NoticeHost;
using testing_host::ServerTimings;
using testing_support::PeerProcess;

// Until the camera's H.264 and PCMU frames have come in these numbers.
// Ends as soon as the frames are there; the bound only stops a stream that never comes (a
// loaded machine's camera may take seconds to start its encoder).
bool WaitFor(NoticeHost& host, size_t video, size_t audio) {
    return host.WaitUntil(
        [&] { return host.Count(kFourCCH264) >= video && host.Count(kFourCCG711) >= audio; }, 30s);
}

std::unique_ptr<PeerProcess> Camera(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port",         "0",          "--mount",
                                     "/cam=h264+pcmu", "--lifetime", "90"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camsim.py", args);
}

void ExpectGoodFrames(NoticeHost& host) {
    const std::vector<Frame> video = host.Frames(kClassVideo);
    bool key = false;
    for (size_t i = 0; i < video.size(); ++i) {
        const Frame& f = video[i];
        EXPECT_EQ(f.fourcc, kFourCCH264);
        EXPECT_GT(f.length, 64u);
        EXPECT_TRUE(f.kind == 1 || f.kind == 2 || f.kind == 4) << f.kind;
        key = key || f.kind == 1;
        if (i > 0) {
            EXPECT_GE(f.timestamp - video[i - 1].timestamp, 0u);
            EXPECT_LT(f.timestamp - video[i - 1].timestamp, 90000u) << "timestamps go back";
        }
    }
    EXPECT_TRUE(key) << "no key frame among " << video.size();
    const std::vector<Frame> audio = host.Frames(kClassAudio);
    for (size_t i = 0; i < audio.size(); ++i) {
        const Frame& f = audio[i];
        EXPECT_EQ(f.fourcc, kFourCCG711);
        EXPECT_EQ(f.kind, (8000u << 16) | 1u);  // PCMU: mu-law
        EXPECT_EQ(f.length, 160u);
        if (i > 0) {
            EXPECT_EQ(f.timestamp - audio[i - 1].timestamp, 160u) << "lost or reordered";
        }
    }
    EXPECT_EQ(host.Count(0), 0u);
}

std::string ModeName(const ::testing::TestParamInfo<uint32_t>& info) {
    return info.param == TRANSPORT_UDP           ? "Udp"
           : info.param == TRANSPORT_INTERLEAVED ? "Interleaved"
                                                 : "HttpTunnel";
}

class PlayEveryTransport : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PlayEveryTransport, FramesArriveAndStopAtClose) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    auto session = std::make_unique<CRtspSession>("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session->ConnectSequence(Con(camera->Port()), GetParam(), "cam"), 1)
        << session->Error().Text();
    EXPECT_TRUE(session->ReaderRunning());
    ASSERT_TRUE(WaitFor(host, 30, 30)) << host.Count(kFourCCH264) << " " << host.Count(kFourCCG711);
    session->Close();
    const size_t atClose = host.Notices().size();
    ExpectGoodFrames(host);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.Notices().size(), atClose) << "a notice after close";
    EXPECT_FALSE(session->PortGroup().has_value());
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayEveryTransport,
                         ::testing::Values(TRANSPORT_UDP, TRANSPORT_INTERLEAVED,
                                           TRANSPORT_HTTP_TUNNEL),
                         ModeName);

// The async record of a connect and what its callback did.
struct AsyncHost {
    explicit AsyncHost(CRtspSession& connecting) : session(&connecting) {
        record.token = this;
        record.callback.user = this;
        record.callback.fn1 = &AsyncHost::OnConnected;
    }
    static void OnConnected(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* async = static_cast<AsyncHost*>(user);
        ++async->results;
        // As the viewer control does: the rest of the sequence on the connect thread.
        if (async->session->Result(info->word[0] != 0 ? 1 : 0) && info->word[0] != 0) {
            async->played = async->session->Play();
        } else {
            async->played = 0;
        }
    }

    CRtspSession* session;
    ASYNC_CON_OBJ record{};
    std::atomic<int> results{0};
    std::atomic<int> played{-1};
};

TEST(PlayAsync, ConnectThreadRunsResultAndPlay) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    AsyncHost async(session);
    ASSERT_EQ(
        session.ConnectSequence(Con(camera->Port()), TRANSPORT_INTERLEAVED, "cam", &async.record),
        1);
    ASSERT_TRUE(WaitFor(host, 10, 10));
    EXPECT_EQ(async.results.load(), 1);
    EXPECT_EQ(async.played.load(), 1);
    session.Close();
}

TEST(PlayAsync, CloseFromAnotherThreadDuringTheSequence) {
    // A camera that accepts and never answers: Result blocks in OPTIONS until Close aborts it.
    testing_support::ScriptedPeer peer(
        std::vector<testing_support::ScriptStep>{{"", "", "\"silent\": true"}}, "silent");
    ASSERT_TRUE(peer.Ready());
    NoticeHost host;
    RtspTimings timings;
    timings.replyWaitMs = 60000;  // only the abort can end the wait in time
    CRtspSession session("kelvarostine", timings, host.Targets());
    AsyncHost async(session);
    ASSERT_EQ(
        session.ConnectSequence(Con(peer.Port()), TRANSPORT_INTERLEAVED, "cam", &async.record), 1);
    ASSERT_TRUE(peer.WaitForRequests(1));  // Result is now waiting for the OPTIONS reply
    auto start = std::chrono::steady_clock::now();
    session.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(timings.replyWaitMs / 3));
    EXPECT_EQ(async.played.load(), 0);
}

TEST(PlayKeepAlive, ShortSessionTimeoutIsHeldByKeepAlives) {
    auto camera = Camera({"--session-timeout", "3"});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1);
    EXPECT_EQ(session.KeepAliveSeconds(), 3);
    std::this_thread::sleep_for(15s);
    const size_t before = host.Count(kFourCCG711);
    std::this_thread::sleep_for(1s);
    EXPECT_GT(host.Count(kFourCCG711), before + 20) << "the session expired";
    EXPECT_EQ(host.Count(0), 0u);
    session.Close();
}

// A host that ends its stream from inside a frame callback, by Close or by deleting the
// session, as a viewer does when it stops a channel on a frame.
struct ClosingHost {
    enum class End { kClose, kDelete };
    std::vector<uint8_t> video = std::vector<uint8_t>(1 << 20);
    std::vector<uint8_t> audio = std::vector<uint8_t>(32000);
    std::unique_ptr<CRtspSession> session;
    End end = End::kClose;
    std::atomic<int> frames{0};
    std::atomic<bool> ending{false};
    std::atomic<bool> ended{false};
    std::atomic<int> afterEnd{0};

    HostTargets Targets() {
        HostTargets targets;
        targets.video = {video.data(), video.size()};
        targets.audio = {audio.data(), audio.size()};
        targets.callback.user = this;
        targets.callback.fn1 = &ClosingHost::OnNotice;
        return targets;
    }
    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* host = static_cast<ClosingHost*>(user);
        if (host->ending) {
            ++host->afterEnd;
            return;
        }
        if (info->word[0] != kFourCCH264 || ++host->frames < 10) {
            return;
        }
        host->ending = true;
        if (host->end == End::kDelete) {
            host->session.reset();
        } else {
            host->session->Close();
        }
        host->ended = true;
    }
};

TEST(PlayCloseInCallback, TheStreamEndsFromItsOwnFrameCallback) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    // A sanitizer's helper thread starts with the process's first thread: not one of ours.
    std::thread([] {}).join();
    for (const uint32_t mode : {TRANSPORT_INTERLEAVED, TRANSPORT_HTTP_TUNNEL}) {
        for (const ClosingHost::End end : {ClosingHost::End::kClose, ClosingHost::End::kDelete}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode
                         << (end == ClosingHost::End::kClose ? " close" : " delete"));
            const size_t fds = testing_support::FolderEntries("/proc/self/fd");
            const size_t tasks = testing_support::ThreadCount();
            ClosingHost host;
            host.end = end;
            host.session =
                std::make_unique<CRtspSession>("kelvarostine", ServerTimings(), host.Targets());
            ASSERT_EQ(host.session->ConnectSequence(Con(camera->Port()), mode, "cam"), 1)
                << host.session->Error().Text();
            ASSERT_TRUE(testing_support::WaitUntil([&] { return host.ended.load(); }));
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(host.afterEnd.load(), 0) << "a callback after the stream ended";
            if (host.session) {
                EXPECT_FALSE(host.session->ReaderRunning());
                host.session->Close();  // a second close is harmless
                host.session.reset();
            }
            // The shared thread ends on its own once its last stream has gone.
            EXPECT_TRUE(testing_support::WaitUntil([&] {
                return testing_support::FolderEntries("/proc/self/fd") == fds &&
                       testing_support::ThreadCount() == tasks;
            })) << testing_support::FolderEntries("/proc/self/fd")
                << " descriptors, " << testing_support::ThreadCount() << " threads";
        }
    }
}

TEST(PlayLoss, ServerGoneGivesOneLossNotice) {
    for (uint32_t mode : {TRANSPORT_UDP, TRANSPORT_INTERLEAVED}) {
        SCOPED_TRACE(mode);
        auto camera = Camera();
        ASSERT_TRUE(camera->Ready());
        NoticeHost host;
        CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
        ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), mode, "cam"), 1);
        ASSERT_TRUE(WaitFor(host, 1, 5));
        camera->Stop();
        host.WaitUntil([&] { return host.Count(0) > 0; }, 5s);
        std::this_thread::sleep_for(100ms);
        session.Close();
        EXPECT_EQ(host.Count(0), 1u);
    }
}

TEST(PlayUdp, TwoSessionsUseDifferentPortGroups) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    NoticeHost first, second;
    CRtspSession a("kelvarostine", ServerTimings(), first.Targets());
    CRtspSession b("kelvarostine", ServerTimings(), second.Targets());
    ASSERT_EQ(a.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1);
    ASSERT_EQ(b.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1);
    ASSERT_TRUE(a.PortGroup() && b.PortGroup());
    EXPECT_NE(*a.PortGroup(), *b.PortGroup());
    EXPECT_TRUE(WaitFor(first, 20, 20));
    EXPECT_TRUE(WaitFor(second, 20, 20));
    a.Close();
    b.Close();
}

TEST(PlayUdp, UnwantedAudioIsNeitherSetUpNorReceived) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    CON_OBJ con = Con(camera->Port());
    con.want_audio = 0;
    ASSERT_EQ(session.ConnectSequence(con, TRANSPORT_UDP, "cam"), 1) << session.Error().Text();
    EXPECT_TRUE(WaitFor(host, 20, 0));
    session.Close();
    EXPECT_EQ(host.FrameCount(kClassAudio), 0u);
}

// UDP streams are read on the few shared readiness threads, their connections as well as their
// media: more streams add no thread, and each still gets every frame, in order.
TEST(PlayUdp, ManyStreamsShareTheReadinessThreads) {
    constexpr size_t kStreams = 8;
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    std::thread([] {}).join();  // a sanitizer's helper thread is not taken for one of ours
    const size_t tasksBefore = testing_support::ThreadCount();
    std::vector<std::unique_ptr<NoticeHost>> hosts;
    std::vector<std::unique_ptr<CRtspSession>> sessions;
    for (size_t i = 0; i < kStreams; ++i) {
        hosts.push_back(std::make_unique<NoticeHost>());
        sessions.push_back(std::make_unique<CRtspSession>("kelvarostine", ServerTimings(),
                                                          hosts.back()->Targets()));
        ASSERT_EQ(sessions.back()->ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1)
            << i << ": " << sessions.back()->Error().Text();
    }
    for (size_t i = 0; i < kStreams; ++i) {
        EXPECT_TRUE(WaitFor(*hosts[i], 30, 30))
            << i << ": " << hosts[i]->Count(kFourCCH264) << " " << hosts[i]->Count(kFourCCG711);
    }
    EXPECT_LE(testing_support::ThreadCount(), tasksBefore + ReadinessLoops::kMaxThreads);
    for (size_t i = 0; i < kStreams; ++i) {
        SCOPED_TRACE(i);
        sessions[i]->Close();
        NoticeHost& host = *hosts[i];
        EXPECT_EQ(host.Count(0), 0u);
        const std::vector<Frame> video = host.Frames(kClassVideo);
        for (size_t n = 1; n < video.size(); ++n) {
            EXPECT_LT(video[n].timestamp - video[n - 1].timestamp, 90000u) << "timestamps go back";
        }
        // No audio frame lost or reordered. The server's shared stream, started under load,
        // may stamp its first few packets out of step (alike, or ahead of the ones after):
        // the steps are taken from where they first run at 20 ms.
        const std::vector<Frame> audio = host.Frames(kClassAudio);
        size_t steady = 0;
        while (steady + 1 < audio.size() &&
               audio[steady + 1].timestamp - audio[steady].timestamp != 160u) {
            ++steady;
        }
        EXPECT_LT(steady, 10u) << "the server's stamps never ran in step";
        for (size_t n = steady + 1; n < audio.size(); ++n) {
            EXPECT_EQ(audio[n].timestamp - audio[n - 1].timestamp, 160u) << "lost or reordered";
        }
    }
}

using testing_host::Sprayer;
constexpr uint32_t kSprayerSsrc = 0x0BADCAFE;

void ExpectNoSprayedBytes(NoticeHost& host) {
    for (int fourccClass : {kClassVideo, kClassAudio}) {
        const std::vector<Frame> frames = host.Frames(fourccClass);
        const auto sprayed = std::count_if(frames.begin(), frames.end(), [](const Frame& frame) {
            return std::search(frame.bytes.begin(), frame.bytes.end(), Sprayer::kPattern.begin(),
                               Sprayer::kPattern.end()) != frame.bytes.end();
        });
        EXPECT_EQ(sprayed, 0) << "frames of class " << fourccClass << " with sprayed bytes, of "
                              << frames.size();
    }
}

// At 25 frames a second on a 90 kHz clock, one frame after the other.
void ExpectEveryVideoFrame(NoticeHost& host) {
    const std::vector<Frame> video = host.Frames(kClassVideo);
    size_t gaps = 0;
    for (size_t i = 1; i < video.size(); ++i) {
        gaps += video[i].timestamp - video[i - 1].timestamp != 3600u;
    }
    EXPECT_EQ(gaps, 0u) << "of " << video.size() << " video frames";
}

// A sender on another address aims at the stream's ports while it plays: the host gets the
// camera's frames, all of them, and nothing of the sender's.
TEST(PlayUdp, PacketsFromAnotherAddressNeverReachTheFrames) {
    std::mutex tracesMutex;
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(tracesMutex);
        traces.emplace_back(line);
    });
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(session.PortGroup());
    ASSERT_TRUE(WaitFor(host, 3, 10));
    const auto first = *session.PortGroup();
    // Video RTP and RTCP, audio RTP and RTCP, each with the medium's own payload type.
    Sprayer intruder("127.0.0.2", {{first, 96, kSprayerSsrc},
                                   {static_cast<uint16_t>(first + 1), 96, kSprayerSsrc},
                                   {static_cast<uint16_t>(first + 2), 0, kSprayerSsrc},
                                   {static_cast<uint16_t>(first + 3), 0, kSprayerSsrc}});
    const size_t before = host.Count(kFourCCH264);
    EXPECT_TRUE(host.WaitUntil(
        [&] { return host.Count(kFourCCH264) >= before + 40 && intruder.Sent() >= 2000; }, 20s))
        << host.Count(kFourCCH264) << " frames, " << intruder.Sent() << " sprayed";
    intruder.Stop();
    session.Close();
    ExpectNoSprayedBytes(host);
    ExpectGoodFrames(host);
    ExpectEveryVideoFrame(host);

    // Once per medium the sender was seen, and its count when the medium ended.
    const std::string sender = "RTP from 127.0.0.2:" + std::to_string(intruder.Port());
    std::lock_guard lock(tracesMutex);
    EXPECT_EQ(
        std::count(traces.begin(), traces.end(), sender + " dropped: not the camera's address\r\n"),
        2);
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [&](const std::string& line) {
                                return line.rfind(sender + ": ", 0) == 0 &&
                                       line.find(" packets dropped (not the camera's address)") !=
                                           std::string::npos;
                            }),
              2);
}

// The camera's own address sends what is not the stream: another payload type under the
// stream's SSRC, and RTP of a second SSRC, as a sender left over from an earlier session would.
TEST(PlayUdp, OtherPayloadTypeOrSsrcFromTheCameraIsDropped) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1)
        << session.Error().Text();
    ASSERT_TRUE(session.PortGroup());
    const std::optional<uint32_t> stream =
        session.MediaSession()->FindMedium(CMediaSession::kVideo)->AnnouncedSsrc();
    ASSERT_TRUE(stream) << "the server announces its SSRC in the SETUP reply";
    ASSERT_TRUE(WaitFor(host, 3, 10));
    const auto first = *session.PortGroup();
    Sprayer stale("127.0.0.1", {{first, 97, *stream}, {first, 96, kSprayerSsrc}});
    const size_t before = host.Count(kFourCCH264);
    EXPECT_TRUE(host.WaitUntil(
        [&] { return host.Count(kFourCCH264) >= before + 40 && stale.Sent() >= 1000; }, 20s))
        << host.Count(kFourCCH264) << " frames, " << stale.Sent() << " sprayed";
    stale.Stop();
    session.Close();
    ExpectNoSprayedBytes(host);
    ExpectGoodFrames(host);
    ExpectEveryVideoFrame(host);
}

TEST(PlayUdp, ExhaustedPortTableFailsCleanly) {
    std::vector<uint16_t> held;
    while (auto group = ClientPortTable::Instance().Take()) {
        held.push_back(*group);
    }
    CRtspSession session("kelvarostine", ServerTimings());
    EXPECT_EQ(session.ConnectSequence(Con(1), TRANSPORT_UDP, "cam"), 0);
    EXPECT_EQ(session.Error().Code(), 1u);
    EXPECT_EQ(session.Error().Text(), "RTSP SOCKET : CONNECT ERROR (no free client port group)");
    for (uint16_t group : held) {
        ClientPortTable::Instance().GiveBack(group);
    }
}

TEST(PlayMulticast, GroupIsJoinedInsideANamespace) {
    if (const char* inside = std::getenv("CAMSUITE_NETNS"); !inside || std::string(inside) != "1") {
        GTEST_SKIP() << "multicast runs only inside its own network namespace";
    }
    // The server runs on the other host of the pair: it holds its multicast ports itself.
    const char* server = std::getenv("CAMSUITE_PEER_ADDRESS");
    ASSERT_NE(server, nullptr) << "run through tools/netns/pair-run";
    auto camera = Camera({"--multicast", "224.3.0.1", "--address", server});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    CRtspSession session("kelvarostine", ServerTimings(), host.Targets());
    CON_OBJ con = Con(camera->Port());
    std::strcpy(con.host, server);
    ASSERT_EQ(session.ConnectSequence(con, TRANSPORT_MULTICAST, "cam"), 1)
        << session.Error().Text();
    EXPECT_EQ(session.ServerAddress(0).rfind("224.3.0.", 0), 0u) << session.ServerAddress(0);
    ASSERT_TRUE(WaitFor(host, 20, 20));
    session.Close();
    ExpectGoodFrames(host);
}

// The medium's multicast port is held by another program: the host reads why, not only that.
TEST(PlayMulticast, APortThatCannotBeBoundSaysWhy) {
    if (const char* inside = std::getenv("CAMSUITE_NETNS"); !inside || std::string(inside) != "1") {
        GTEST_SKIP() << "multicast runs only inside its own network namespace";
    }
    // The peer runs on the other host of the pair.
    const char* server = std::getenv("CAMSUITE_PEER_ADDRESS");
    ASSERT_NE(server, nullptr) << "run through tools/netns/pair-run";
    // Held without SO_REUSEADDR, so the client's shared bind of the same port fails.
    platform::UniqueFd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string sdp = "v=0\r\ns=x\r\nc=IN IP4 224.3.0.9/1\r\nm=video " + port +
                            " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n";
    testing_support::ScriptedPeer peer(
        std::vector<testing_support::ScriptStep>{
            testing_support::ReplyWithBody("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", ""),
            testing_support::ReplyWithBody("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n", sdp),
            testing_support::ReplyWithBody(
                "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 9\r\nTransport: "
                "RTP/AVP;multicast;destination=224.3.0.9;port=" +
                    port + "-" + std::to_string(std::stoi(port) + 1) + ";ttl=1\r\n",
                ""),
            testing_support::ReplyWithBody("RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nSession: 9\r\n",
                                           "")},
        "multicast-port-taken", {"--address", server});
    ASSERT_TRUE(peer.Ready());
    CRtspSession session("kelvarostine", ServerTimings());
    CON_OBJ con = Con(peer.Port());
    std::strcpy(con.host, server);
    EXPECT_EQ(session.ConnectSequence(con, TRANSPORT_MULTICAST, "cam"), 0);
    EXPECT_EQ(session.Error().Code(), 2u);
    EXPECT_EQ(session.Error().Text(), "RTSP SOCKET : PLAY RECEIVE ERROR (video: UDP port " + port +
                                          ": Address already in use)");
    session.Close();
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

class KeepAliveBetweenFrames : public ::testing::TestWithParam<uint32_t> {};

// Keep-alive replies arrive between media frames for a while: no frame may be lost to them,
// and our receiver reports must reach the server through the same connection.
TEST_P(KeepAliveBetweenFrames, FifteenSecondsWithoutLoss) {
    const std::string rtcpLog = testing_support::TempPath("rtcp-" + std::to_string(GetParam()));
    std::remove(rtcpLog.c_str());
    auto camera = Camera({"--session-timeout", "3", "--rtcp-log", rtcpLog});
    ASSERT_TRUE(camera->Ready());
    NoticeHost host;
    RtspTimings timings = ServerTimings();
    timings.rtpParams.rtcpMinIntervalMs = 2000;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), GetParam(), "cam"), 1)
        << session.Error().Text();
    EXPECT_EQ(session.KeepAliveSeconds(), 3);  // a keep-alive every 2 s
    std::this_thread::sleep_for(15s);
    session.Close();
    // 8,000 Hz audio in 160-sample packets: 50 a second, each exactly 160 after the last.
    const std::vector<Frame> audio = host.Frames(kClassAudio);
    EXPECT_GT(audio.size(), 600u);
    size_t gaps = 0;
    for (size_t i = 1; i < audio.size(); ++i) {
        gaps += audio[i].timestamp - audio[i - 1].timestamp != 160;
    }
    EXPECT_EQ(gaps, 0u);
    EXPECT_GT(host.Count(kFourCCH264), 300u);  // 25 a second
    EXPECT_EQ(host.Count(0), 0u);
    const std::string reports = testing_support::ReadFile(rtcpLog);
    EXPECT_GE(std::count(reports.begin(), reports.end(), '\n'), 4) << "receiver reports lost";
    std::remove(rtcpLog.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, KeepAliveBetweenFrames,
                         ::testing::Values(TRANSPORT_INTERLEAVED, TRANSPORT_HTTP_TUNNEL,
                                           TRANSPORT_UDP),
                         ModeName);

}  // namespace
}  // namespace streaming
