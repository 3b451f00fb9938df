#include "rtsp/rtsp_reply.h"

#include <gtest/gtest.h>

namespace streaming {
namespace {

TEST(RtspReply, StatusCodes) {
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"RTSP/1.0 200 OK", 200u},
        {"RTSP/1.0 401 Unauthorized", 401u},
        {"HTTP/1.0 454 Session Not Found", 454u},
        {"  RTSP/1.0   302", 302u},
        {"RTSP/1.0 OK", std::nullopt},
        {"", std::nullopt},
        {"RTSP/1.0", std::nullopt},
        {"RTSP/1.0 99999999999999999999", std::nullopt},
    };
    for (auto [line, code] : cases) {
        EXPECT_EQ(ParseStatusCode(line), code) << line;
    }
}

TEST(RtspReply, HeaderSplitAndLookup) {
    HeaderBlock h = ParseReplyHeader(
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\npublic: OPTIONS, DESCRIBE, GET_PARAMETER\r\n"
        "Content-Length:\t12\r\n\r\nbody");
    EXPECT_EQ(h.statusLine, "RTSP/1.0 200 OK");
    EXPECT_EQ(h.status, 200u);
    ASSERT_EQ(h.lines.size(), 3u);
    EXPECT_EQ(FindHeader(h.lines, "Public"), "OPTIONS, DESCRIBE, GET_PARAMETER");
    EXPECT_EQ(ContentLength(h.lines), 12);
    EXPECT_FALSE(FindHeader(h.lines, "Session").has_value());
    EXPECT_FALSE(FindHeader(h.lines, "CSe").has_value());  // a prefix is not a name
}

TEST(RtspReply, ContentLengthValues) {
    EXPECT_EQ(ContentLength({"Content-length: 0"}), 0);
    EXPECT_EQ(ContentLength({"Content-Length: -5"}), -5);
    EXPECT_FALSE(ContentLength({"Content-Length: abc"}).has_value());
    EXPECT_FALSE(ContentLength({"X: 1"}).has_value());
}

TEST(RtspReply, SessionHeaders) {
    struct Case {
        const char* value;
        const char* id;  // nullptr: refused
        std::optional<int> timeout;
    };
    const Case cases[] = {
        {"12345678;timeout=60", "12345678", 60},
        {"abc ; timeout = 3", "abc", 3},
        {"abc", "abc", std::nullopt},
        {"abc;foo=1", "abc", std::nullopt},
        {"", nullptr, std::nullopt},
        {";timeout=5", nullptr, std::nullopt},
        {"a\x01z", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = ParseSessionHeader(c.value);
        if (c.id == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.value;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.value;
        EXPECT_EQ(parsed->id, c.id);
        EXPECT_EQ(parsed->timeout, c.timeout) << c.value;
    }
}

TEST(RtspReply, TransportChoices) {
    struct Case {
        const char* value;
        bool usable;
        const char* address;
        uint16_t port;
        uint8_t rtp, rtcp;
    };
    const Case cases[] = {
        {"RTP/AVP;unicast;client_port=10000-10001;server_port=6970-6971;source=10.0.0.9", true,
         "10.0.0.9", 6970, 255, 255},
        {"RTP/AVP;multicast;destination=239.1.2.3;port=5000-5001;ttl=1;server_port=6970-6971", true,
         "239.1.2.3", 5000, 255, 255},
        {"RTP/AVP/TCP;unicast;interleaved=3-4", true, "", 0, 3, 4},
        {"RTP/AVP;unicast;destination=239.1.2.3;port=5000-5001;server_port=7000-7001", true, "",
         7000, 255, 255},
        {"RTP/AVP;unicast;client_port=10000-10001", false, "", 0, 255, 255},
        {"RTP/AVP/TCP;unicast;interleaved=300-301", true, "", 0, 255, 255},
    };
    for (const Case& c : cases) {
        auto chosen = ChooseMediumTransport(ParseTransportFields(c.value));
        ASSERT_EQ(chosen.has_value(), c.usable) << c.value;
        if (!chosen) {
            continue;
        }
        EXPECT_EQ(chosen->address, c.address) << c.value;
        EXPECT_EQ(chosen->serverPort, c.port) << c.value;
        EXPECT_EQ(chosen->rtpChannel, c.rtp) << c.value;
        EXPECT_EQ(chosen->rtcpChannel, c.rtcp) << c.value;
    }
}

TEST(RtspReply, Challenges) {
    auto digest = FindChallenge(
        {"CSeq: 2",
         "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"168429982581efeb\""});
    ASSERT_TRUE(digest.has_value());
    EXPECT_TRUE(digest->digest);
    EXPECT_EQ(digest->realm, "GStreamer RTSP Server");
    EXPECT_EQ(digest->nonce, "168429982581efeb");

    // The first usable line wins: Basic listed before Digest is answered with Basic.
    auto basic = FindChallenge({"WWW-Authenticate: Basic realm=\"cam\"",
                                "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""});
    ASSERT_TRUE(basic.has_value());
    EXPECT_FALSE(basic->digest);
    EXPECT_EQ(basic->realm, "cam");

    // Unusable lines are passed over.
    auto skipped =
        FindChallenge({"WWW-Authenticate: Digest realm=\"r\"", "WWW-Authenticate: Negotiate",
                       "WWW-Authenticate: Digest nonce=\"n2\", realm=\"r2\", qop=\"auth\""});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->realm, "r2");
    EXPECT_EQ(skipped->nonce, "n2");

    EXPECT_FALSE(FindChallenge({"WWW-Authenticate: Basic realm=\"\""}).has_value());
    EXPECT_FALSE(FindChallenge({"CSeq: 1"}).has_value());
}

}  // namespace
}  // namespace streaming
