// Whole connect sequences against GStreamer's RTSP server: every transport plays H.264 and
// PCMU frames to the host's callback; keep-alives hold the session; loss is noticed once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/fourcc.h"
#include "rtsp/client_port_table.h"
#include "rtsp/rtsp_session.h"
#include "testing/peer_process.h"
#include "testing/scripted_peer.h"

namespace streaming {
namespace {

// Test processes run side by side: each takes its UDP port groups from a range of its own.
const bool kOwnPortRange = [] {
    const unsigned low = 20000 + static_cast<unsigned>(::getpid() % 70) * 600;
    ClientPortTable::Instance().SetPortRange(low, low + 500);
    return true;
}();

using namespace std::chrono_literals;
using testing_support::PeerProcess;

struct Host {
    std::vector<uint8_t> video = std::vector<uint8_t>(1 << 20);
    std::vector<uint8_t> audio = std::vector<uint8_t>(32000);
    std::vector<uint8_t> metadata = std::vector<uint8_t>(1 << 20);
    std::mutex mutex;
    std::vector<StreamFrameInfo> videoFrames;
    std::vector<StreamFrameInfo> audioFrames;
    int lost = 0;
    int socketData = 0;
    int total = 0;

    HostTargets Targets() {
        HostTargets targets;
        targets.video = {video.data(), video.size()};
        targets.audio = {audio.data(), audio.size()};
        targets.metadata = {metadata.data(), metadata.size()};
        targets.callback.user = this;
        targets.callback.fn1 = &Host::OnNotice;
        return targets;
    }
    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* host = static_cast<Host*>(user);
        std::lock_guard lock(host->mutex);
        ++host->total;
        if (info->word[0] == kFourCCH264) {
            host->videoFrames.push_back(*info);
        } else if (info->word[0] == kFourCCG711) {
            host->audioFrames.push_back(*info);
        } else if (info->word[0] == 0) {
            ++host->lost;
        } else if (info->word[0] == 1) {
            ++host->socketData;
        }
    }
    bool WaitFor(size_t videoCount, size_t audioCount, std::chrono::milliseconds limit = 8000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex);
                if (videoFrames.size() >= videoCount && audioFrames.size() >= audioCount) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    int Total() {
        std::lock_guard lock(mutex);
        return total;
    }
};

RtspTimings Timings() {
    RtspTimings t;
    t.replyWaitMs =
        10000;  // the server prepares its pipeline on the first DESCRIBE; slow under load
    t.readerStopMs = 1000;
    return t;
}

CON_OBJ Con(int port) {
    CON_OBJ con{};
    std::strcpy(con.host, "127.0.0.1");
    con.port = static_cast<uint32_t>(port);
    con.timeout = 2;
    con.want_audio = 1;
    return con;
}

std::unique_ptr<PeerProcess> Camera(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port",         "0",          "--mount",
                                     "/cam=h264+pcmu", "--lifetime", "90"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camsim.py", args);
}

void ExpectGoodFrames(Host& host) {
    std::lock_guard lock(host.mutex);
    bool key = false;
    for (size_t i = 0; i < host.videoFrames.size(); ++i) {
        const auto& f = host.videoFrames[i];
        EXPECT_GT(f.word[2], 64u);
        EXPECT_TRUE(f.word[3] == 1 || f.word[3] == 2 || f.word[3] == 4) << f.word[3];
        key = key || f.word[3] == 1;
        if (i > 0) {
            EXPECT_GE(f.word[1] - host.videoFrames[i - 1].word[1], 0u);
            EXPECT_LT(f.word[1] - host.videoFrames[i - 1].word[1], 90000u) << "timestamps go back";
        }
    }
    EXPECT_TRUE(key) << "no key frame among " << host.videoFrames.size();
    for (size_t i = 0; i < host.audioFrames.size(); ++i) {
        const auto& f = host.audioFrames[i];
        EXPECT_EQ(f.word[3], (8000u << 16) | 1u);  // PCMU: mu-law
        EXPECT_EQ(f.word[2], 160u);
        if (i > 0) {
            EXPECT_EQ(f.word[1] - host.audioFrames[i - 1].word[1], 160u) << "lost or reordered";
        }
    }
    EXPECT_EQ(host.lost, 0);
}

class PlayEveryTransport : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PlayEveryTransport, FramesArriveAndStopAtClose) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Host host;
    auto session = std::make_unique<CRtspSession>("kelvarostine", Timings(), host.Targets());
    ASSERT_EQ(session->ConnectSequence(Con(camera->Port()), GetParam(), "cam"), 1)
        << session->Error().Text();
    EXPECT_TRUE(session->ReaderRunning());
    ASSERT_TRUE(host.WaitFor(30, 30)) << host.videoFrames.size() << " " << host.audioFrames.size();
    session->Close();
    int atClose = host.Total();
    ExpectGoodFrames(host);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.Total(), atClose) << "a notice after close";
    EXPECT_FALSE(session->PortGroup().has_value());
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayEveryTransport,
                         ::testing::Values(TRANSPORT_UDP, TRANSPORT_INTERLEAVED,
                                           TRANSPORT_HTTP_TUNNEL),
                         [](const auto& info) {
                             return info.param == TRANSPORT_UDP           ? "Udp"
                                    : info.param == TRANSPORT_INTERLEAVED ? "Interleaved"
                                                                          : "HttpTunnel";
                         });

struct AsyncHost {
    CRtspSession* session = nullptr;
    std::atomic<int> results{0};
    std::atomic<int> played{-1};
};

void OnConnected(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    auto* async = static_cast<AsyncHost*>(user);
    ++async->results;
    // As the viewer control does: the rest of the sequence on the connect thread.
    if (async->session->Result(info->word[0] != 0 ? 1 : 0) && info->word[0] != 0) {
        async->played = async->session->Play();
    } else {
        async->played = 0;
    }
}

TEST(PlayAsync, ConnectThreadRunsResultAndPlay) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Host host;
    CRtspSession session("kelvarostine", Timings(), host.Targets());
    AsyncHost async;
    async.session = &session;
    ASYNC_CON_OBJ record{};
    record.token = &async;
    record.callback.user = &async;
    record.callback.fn1 = &OnConnected;
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_INTERLEAVED, "cam", &record),
              1);
    ASSERT_TRUE(host.WaitFor(10, 10));
    EXPECT_EQ(async.results.load(), 1);
    EXPECT_EQ(async.played.load(), 1);
    session.Close();
}

TEST(PlayAsync, CloseFromAnotherThreadDuringTheSequence) {
    // A camera that accepts and never answers: Result blocks in OPTIONS until Close aborts it.
    testing_support::ScriptedPeer peer(
        std::vector<testing_support::ScriptStep>{{"", "", "\"silent\": true"}}, "silent");
    ASSERT_TRUE(peer.Ready());
    Host host;
    RtspTimings timings;
    timings.replyWaitMs = 60000;  // only the abort can end the wait in time
    CRtspSession session("kelvarostine", timings, host.Targets());
    AsyncHost async;
    async.session = &session;
    ASYNC_CON_OBJ record{};
    record.token = &async;
    record.callback.user = &async;
    record.callback.fn1 = &OnConnected;
    ASSERT_EQ(session.ConnectSequence(Con(peer.Port()), TRANSPORT_INTERLEAVED, "cam", &record), 1);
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
    Host host;
    CRtspSession session("kelvarostine", Timings(), host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1);
    EXPECT_EQ(session.KeepAliveSeconds(), 3);
    std::this_thread::sleep_for(15s);
    size_t before;
    {
        std::lock_guard lock(host.mutex);
        before = host.audioFrames.size();
    }
    std::this_thread::sleep_for(1s);
    {
        std::lock_guard lock(host.mutex);
        EXPECT_GT(host.audioFrames.size(), before + 20) << "the session expired";
        EXPECT_EQ(host.lost, 0);
    }
    session.Close();
}

TEST(PlayLoss, ServerGoneGivesOneLossNotice) {
    for (uint32_t mode : {TRANSPORT_UDP, TRANSPORT_INTERLEAVED}) {
        SCOPED_TRACE(mode);
        auto camera = Camera();
        ASSERT_TRUE(camera->Ready());
        Host host;
        CRtspSession session("kelvarostine", Timings(), host.Targets());
        ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), mode, "cam"), 1);
        ASSERT_TRUE(host.WaitFor(1, 5));
        camera->Stop();
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(host.mutex);
                if (host.lost > 0) {
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
        session.Close();
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.lost, 1);
    }
}

TEST(PlayUdp, TwoSessionsUseDifferentPortGroups) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Host first, second;
    CRtspSession a("kelvarostine", Timings(), first.Targets());
    CRtspSession b("kelvarostine", Timings(), second.Targets());
    ASSERT_EQ(a.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1);
    ASSERT_EQ(b.ConnectSequence(Con(camera->Port()), TRANSPORT_UDP, "cam"), 1);
    ASSERT_TRUE(a.PortGroup() && b.PortGroup());
    EXPECT_NE(*a.PortGroup(), *b.PortGroup());
    EXPECT_TRUE(first.WaitFor(20, 20));
    EXPECT_TRUE(second.WaitFor(20, 20));
    a.Close();
    b.Close();
}

TEST(PlayUdp, UnwantedAudioIsNeitherSetUpNorReceived) {
    auto camera = Camera();
    ASSERT_TRUE(camera->Ready());
    Host host;
    CRtspSession session("kelvarostine", Timings(), host.Targets());
    CON_OBJ con = Con(camera->Port());
    con.want_audio = 0;
    ASSERT_EQ(session.ConnectSequence(con, TRANSPORT_UDP, "cam"), 1) << session.Error().Text();
    EXPECT_TRUE(host.WaitFor(20, 0));
    session.Close();
    std::lock_guard lock(host.mutex);
    EXPECT_TRUE(host.audioFrames.empty());
}

TEST(PlayUdp, ExhaustedPortTableFailsCleanly) {
    std::vector<uint16_t> held;
    while (auto group = ClientPortTable::Instance().Take()) {
        held.push_back(*group);
    }
    CRtspSession session("kelvarostine", Timings());
    EXPECT_EQ(session.ConnectSequence(Con(1), TRANSPORT_UDP, "cam"), 0);
    EXPECT_EQ(session.Error().Code(), 1u);
    EXPECT_EQ(session.Error().Text(), "RTSP SOCKET : CONNECT ERROR");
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
    Host host;
    CRtspSession session("kelvarostine", Timings(), host.Targets());
    CON_OBJ con = Con(camera->Port());
    std::strcpy(con.host, server);
    ASSERT_EQ(session.ConnectSequence(con, TRANSPORT_MULTICAST, "cam"), 1)
        << session.Error().Text();
    EXPECT_EQ(session.ServerAddress(0).rfind("224.3.0.", 0), 0u) << session.ServerAddress(0);
    ASSERT_TRUE(host.WaitFor(20, 20));
    session.Close();
    ExpectGoodFrames(host);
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
    Host host;
    RtspTimings timings = Timings();
    timings.rtpParams.rtcpMinIntervalMs = 2000;
    CRtspSession session("kelvarostine", timings, host.Targets());
    ASSERT_EQ(session.ConnectSequence(Con(camera->Port()), GetParam(), "cam"), 1)
        << session.Error().Text();
    EXPECT_EQ(session.KeepAliveSeconds(), 3);  // a keep-alive every 2 s
    std::this_thread::sleep_for(15s);
    session.Close();
    std::lock_guard lock(host.mutex);
    // 8,000 Hz audio in 160-sample packets: 50 a second, each exactly 160 after the last.
    EXPECT_GT(host.audioFrames.size(), 600u);
    size_t gaps = 0;
    for (size_t i = 1; i < host.audioFrames.size(); ++i) {
        gaps += host.audioFrames[i].word[1] - host.audioFrames[i - 1].word[1] != 160;
    }
    EXPECT_EQ(gaps, 0u);
    EXPECT_GT(host.videoFrames.size(), 300u);  // 25 a second
    EXPECT_EQ(host.lost, 0);
    const std::string reports = testing_support::ReadFile(rtcpLog);
    EXPECT_GE(std::count(reports.begin(), reports.end(), '\n'), 4) << "receiver reports lost";
    std::remove(rtcpLog.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, KeepAliveBetweenFrames,
                         ::testing::Values(TRANSPORT_INTERLEAVED, TRANSPORT_HTTP_TUNNEL,
                                           TRANSPORT_UDP),
                         [](const auto& info) {
                             return info.param == TRANSPORT_INTERLEAVED   ? "Interleaved"
                                    : info.param == TRANSPORT_HTTP_TUNNEL ? "HttpTunnel"
                                                                          : "Udp";
                         });

}  // namespace
}  // namespace streaming
