// The RTSP session against GStreamer's RTSP server on loopback.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/tests/rtsp_test_host.h"
#include "testing/peer_process.h"

namespace streaming {
namespace {

using testing_support::PeerProcess;

using testing_host::Con;

// Starts from the host's server timings and lengthens only the body wait, to 1000 ms, which bounds
// how long a DESCRIBE reply's SDP body may take to arrive from the spawned camera process.
RtspTimings Timings() {
    RtspTimings t = testing_host::ServerTimings();
    t.bodyWaitMs = 1000;
    return t;
}

// Runs camsim.py with port 0, so the process picks its own port (read back through Port()), and
// serves one mount /cam with H264 video and PCMU audio under admin/secret for a lifetime of 60.
// Extra arguments go after the fixed ones, and callers check Ready() before connecting.
std::unique_ptr<PeerProcess> StartCamera(const std::string& auth,
                                         std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port",     "0",      "--mount",    "/cam=h264+pcmu",
                                     "--auth",     auth,     "--user",     "admin",
                                     "--password", "secret", "--lifetime", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("camsim.py", args);
}

// Checks the parsed description against what the camsim mount serves: H264 at 90000 Hz on dynamic
// payload type 96 with sprop parameter sets, PCMU at 8000 Hz, and no metadata medium. A failed
// ASSERT here returns only from this helper, not from the calling test.
void ExpectCamSdp(const CRtspSession& session) {
    const CMediaSession* media = session.MediaSession();
    ASSERT_NE(media, nullptr);
    const CMediaSubSession* video = media->FindMedium(CMediaSession::kVideo);
    const CMediaSubSession* audio = media->FindMedium(CMediaSession::kAudio);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->Sdp().codecName, "H264");
    EXPECT_EQ(video->Sdp().clockRate, 90000u);
    EXPECT_EQ(video->Sdp().payloadType, 96);
    EXPECT_FALSE(video->Sdp().fmtp.spropParameterSets.empty());
    EXPECT_EQ(audio->Sdp().codecName, "PCMU");
    EXPECT_EQ(audio->Sdp().clockRate, 8000u);
    EXPECT_EQ(media->FindMedium(CMediaSession::kMetadata), nullptr);
}

// Parameterised by the camera's --auth mode, so the one sequence below runs once per mode listed
// in the instantiation.
class RtspPeerAuth : public ::testing::TestWithParam<const char*> {};

TEST_P(RtspPeerAuth, InterleavedSequencePlaysMedia) {
    auto camera = StartCamera(GetParam());
    ASSERT_TRUE(camera->Ready());
    CRtspSession session("kelvarostine", Timings());
    ASSERT_EQ(session.Connect(Con(camera->Port(), "admin", "secret"), TRANSPORT_INTERLEAVED, "cam"),
              1);
    ASSERT_EQ(session.SendOptions(), 1) << session.Error().Text();
    ASSERT_TRUE(session.Public().has_value());
    EXPECT_NE(session.Public()->find("SET_PARAMETER"), std::string::npos);
    ASSERT_EQ(session.SendDescribe(), 1) << session.Error().Text();
    ExpectCamSdp(session);
    EXPECT_EQ(session.Url().back(), '/');  // Content-Base replaced the URL
    EXPECT_FALSE(session.SessionId().empty());
    // True only while audio's SETUP succeeded: a refused medium is dropped from Wanted, as the
    // scripted SETUP test shows.
    EXPECT_TRUE(session.Wanted(CMediaSession::kAudio));
    // Both media joined one server session: their channels are the ones asked for.
    EXPECT_EQ(session.MediaSession()->FindMedium(0)->RtpChannel(), 1);
    EXPECT_EQ(session.MediaSession()->FindMedium(0)->RtcpChannel(), 2);
    EXPECT_EQ(session.MediaSession()->FindMedium(1)->RtpChannel(), 3);
    EXPECT_EQ(session.MediaSession()->FindMedium(1)->RtcpChannel(), 4);
    ASSERT_EQ(session.SendPlay(), 1) << session.Error().Text();

    // Media now arrives '$'-framed on the RTSP connection, on both media's channels.
    CTcpSocket& connection = session.ReceiveConnection();
    std::set<int> channels;
    // Reads at most 400 frames and stops early once RTP has arrived on both channel 1 (video) and
    // channel 3 (audio); frames on the RTCP channels 2 and 4 are read so the stream stays aligned,
    // but are not recorded.
    for (int frames = 0; frames < 400 && channels.size() < 2; ++frames) {
        uint8_t header[4];
        ASSERT_EQ(connection.ReadExact(header, 4, 3000), 4);
        if (header[0] != '$') {
            continue;  // keep-alive replies are not expected here; tolerate anyway
        }
        // The interleaved header is '$', the channel byte, then a big-endian 16-bit length: bytes
        // 0x05 0xDC give 1280 + 220 = 1500.
        size_t length = (header[2] << 8) | header[3];
        std::vector<uint8_t> packet(length);
        ASSERT_EQ(connection.ReadExact(packet.data(), length, 3000), static_cast<int>(length));
        // 12 bytes is the fixed RTP header, so anything shorter cannot hold the version bits
        // checked next.
        ASSERT_GE(length, 12u);
        EXPECT_EQ(packet[0] >> 6, 2);  // RTP version 2
        if (header[1] == 1 || header[1] == 3) {
            channels.insert(header[1]);
        }
    }
    EXPECT_EQ(channels, (std::set<int>{1, 3}));

    // Keep-alives in this transport are sent and not read here.
    EXPECT_EQ(session.SendGetParameter(), 1);
    EXPECT_EQ(session.SendSetParameter(), 1);
    EXPECT_EQ(session.SendTeardown(), 1);
}

INSTANTIATE_TEST_SUITE_P(Auth, RtspPeerAuth, ::testing::Values("none", "basic", "digest"));

// The camera is asked for a 7-second session timeout, and KeepAliveSeconds must follow the
// server's value, not a default.
TEST(RtspPeer, UdpKeepAlivesAreAnswered) {
    auto camera = StartCamera("digest", {"--session-timeout", "7"});
    ASSERT_TRUE(camera->Ready());
    CRtspSession session("kelvarostine", Timings());
    // Ports nobody listens on: the server's packets to them are simply dropped.
    session.SetClientPorts(0, 47000, 47001);
    session.SetClientPorts(1, 47002, 47003);
    ASSERT_EQ(session.Connect(Con(camera->Port(), "admin", "secret"), TRANSPORT_UDP, "cam"), 1);
    ASSERT_EQ(session.SendOptions(), 1);
    ASSERT_EQ(session.SendDescribe(), 1) << session.Error().Text();
    EXPECT_EQ(session.KeepAliveSeconds(), 7);
    EXPECT_NE(session.ServerPort(0), 0);
    EXPECT_NE(session.ServerPort(1), 0);
    EXPECT_EQ(session.MediaSession()->FindMedium(0)->ClientPort(), 47000);
    ASSERT_EQ(session.SendPlay(), 1) << session.Error().Text();
    EXPECT_EQ(session.SendGetParameter(), 1) << session.Error().Text();
    EXPECT_EQ(session.SendSetParameter(), 1) << session.Error().Text();
    EXPECT_EQ(session.SendTeardown(), 1);
    // Later successful requests do not clear the error: the 401 that DESCRIBE answered with Digest
    // is still the recorded one.
    EXPECT_EQ(session.Error().Code(), 401u);  // the DESCRIBE challenge stays recorded
}

// Each auth mode gets its own camera process, since the session is built against one camera's
// port.
TEST(RtspPeer, WrongPasswordReportsTheStatusLine) {
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        auto camera = StartCamera(auth);
        ASSERT_TRUE(camera->Ready());
        CRtspSession session("kelvarostine", Timings());
        ASSERT_EQ(
            session.Connect(Con(camera->Port(), "admin", "wrong"), TRANSPORT_INTERLEAVED, "cam"),
            1);
        ASSERT_EQ(session.SendOptions(), 1);
        EXPECT_EQ(session.SendDescribe(), 0);
        EXPECT_EQ(session.Error().Code(), 401u);
        EXPECT_EQ(session.Error().Text(), "RTSP/1.0 401 Unauthorized");
        // Refused credentials go out again only with something new: GStreamer's Digest brings a
        // new nonce in every challenge, so they get one more go; Basic does not.
        EXPECT_EQ(session.ChallengeCount(), std::string(auth) == "digest" ? 3u : 2u);
    }
}

// DESCRIBE is sent without OPTIONS first, and with empty credentials against a mount that does not
// exist; the whole status line is kept as the error text.
TEST(RtspPeer, UnknownStreamIsNotFound) {
    auto camera = StartCamera("none");
    ASSERT_TRUE(camera->Ready());
    CRtspSession session("kelvarostine", Timings());
    ASSERT_EQ(session.Connect(Con(camera->Port(), "", ""), TRANSPORT_INTERLEAVED, "nothing"), 1);
    EXPECT_EQ(session.SendDescribe(), 0);
    EXPECT_EQ(session.Error().Code(), 404u);
    EXPECT_EQ(session.Error().Text(), "RTSP/1.0 404 Not Found");
}

}  // namespace
}  // namespace streaming
