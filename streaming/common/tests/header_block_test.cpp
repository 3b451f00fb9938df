#include "streaming/common/header_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<AuthChallenge> expected;
    };
    const std::string gst =
        "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", "
        "nonce=\"168429982581efeb\"";
    const Case cases[] = {
        {"digest",
         {"CSeq: 2", gst},
         AuthChallenge{true, "GStreamer RTSP Server", "168429982581efeb", "", false}},
        // Whoever lists Basic first still gets Digest: never the password in clear.
        {"basic listed first",
         {"WWW-Authenticate: Basic realm=\"cam\"",
          "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""},
         AuthChallenge{true, "r", "n", "", false}},
        {"basic alone",
         {"WWW-Authenticate: Basic realm=\"cam\""},
         AuthChallenge{false, "cam", "", "", false}},
        {"unusable lines passed over",
         {"WWW-Authenticate: Digest realm=\"r\"", "WWW-Authenticate: Negotiate",
          "WWW-Authenticate: Digest nonce=\"n2\", realm=\"r2\", qop=\"auth\""},
         AuthChallenge{true, "r2", "n2", "", true}},
        {"qop list and opaque",
         {"WWW-Authenticate: Digest realm=\"r\", qop=\"auth-int, auth\", nonce=\"n\", "
          "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5"},
         AuthChallenge{true, "r", "n", "5ccc069c403ebaf9f0171e9517f40e41", true}},
        {"qop without auth",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""},
         AuthChallenge{true, "r", "n", "", false}},
        {"escaped quote in the realm",
         {"WWW-Authenticate: Digest realm=\"a\\\"b, c\", nonce=\"n\""},
         AuthChallenge{true, "a\"b, c", "n", "", false}},
        // A Digest this client cannot answer still rules Basic out.
        {"digest of another algorithm beside basic",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
          "WWW-Authenticate: Basic realm=\"cam\""},
         std::nullopt},
        {"empty realm", {"WWW-Authenticate: Basic realm=\"\""}, std::nullopt},
        {"none", {"CSeq: 1"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AuthChallenge> found = FindChallenge(c.lines);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->digest, c.expected->digest);
            EXPECT_EQ(found->realm, c.expected->realm);
            EXPECT_EQ(found->nonce, c.expected->nonce);
            EXPECT_EQ(found->opaque, c.expected->opaque);
            EXPECT_EQ(found->qopAuth, c.expected->qopAuth);
        }
    }
}

}  // namespace
}  // namespace streaming
