#include "streaming/common/header_block.h"

#include <gtest/gtest.h>

namespace streaming {
namespace {

TEST(HeaderBlock, StatusCodes) {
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

TEST(HeaderBlock, HeaderSplitAndLookup) {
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

TEST(HeaderBlock, ContentLengthValues) {
    EXPECT_EQ(ContentLength({"Content-length: 0"}), 0);
    EXPECT_EQ(ContentLength({"Content-Length: -5"}), -5);
    EXPECT_FALSE(ContentLength({"Content-Length: abc"}).has_value());
    EXPECT_FALSE(ContentLength({"X: 1"}).has_value());
}

TEST(HeaderBlock, Challenges) {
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
