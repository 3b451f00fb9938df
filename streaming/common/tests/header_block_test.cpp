#include "streaming/common/header_block.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "streaming/common/ascii_text.h"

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
        {"http/1.1 404 Not Found", 404u},
        // A first line that is no status line, whatever number stands second in it.
        {"Server: 200 fake", std::nullopt},
        {"Content-Length: 5", std::nullopt},
        {"CSeq: 3", std::nullopt},
        {"ICY 200 OK", std::nullopt},
        {"HTTP 200 OK", std::nullopt},
        {"HTTP/ 200 OK", std::nullopt},
        {"XRTSP/1.0 200 OK", std::nullopt},
        {"200 OK", std::nullopt},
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

// A line folded onto the next (obs-fold) is one header: its continuation is no header of its
// own, and a challenge split over both is read whole.
TEST(HeaderBlock, CompleteOnlyAtTheBlankLine) {
    EXPECT_TRUE(HeaderComplete("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"));
    EXPECT_TRUE(HeaderComplete("HTTP/1.0 200 OK\nServer: x\n\n"));
    EXPECT_FALSE(HeaderComplete("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"));
    EXPECT_FALSE(HeaderComplete("RTSP/1.0 200 OK\r\n\r\nbody"));
    EXPECT_FALSE(HeaderComplete("RTSP/1.0 200 OK\r\n\r"));
    EXPECT_FALSE(HeaderComplete(""));
}

TEST(HeaderBlock, OneLinesValue) {
    EXPECT_EQ(HeaderLineValue("content-length: \t 12", "Content-Length"), "12");
    EXPECT_EQ(HeaderLineValue("CSeq:2", "CSeq"), "2");
    EXPECT_EQ(HeaderLineValue("Session:", "Session"), "");
    EXPECT_FALSE(HeaderLineValue("CSeq : 2", "CSeq").has_value());  // the colon must follow
    EXPECT_FALSE(HeaderLineValue("CSeqs: 2", "CSeq").has_value());
    EXPECT_FALSE(HeaderLineValue("CSeq", "CSeq").has_value());
    EXPECT_FALSE(HeaderLineValue("CSe", "CSeq").has_value());
}

TEST(HeaderBlock, EqualWithoutRegardToCase) {
    EXPECT_TRUE(EqualNoCase("Digest", "dIGEST"));
    EXPECT_TRUE(EqualNoCase("", ""));
    EXPECT_FALSE(EqualNoCase("Digest", "Diges"));
    EXPECT_FALSE(EqualNoCase("Diges", "Digest"));
    EXPECT_FALSE(EqualNoCase("MD5", "MD6"));
}

TEST(HeaderBlock, FoldedLinesAreJoined) {
    const HeaderBlock h = ParseReplyHeader(
        "HTTP/1.1 401 Unauthorized\r\n X-Before-Any: 1\r\nWWW-Authenticate: Basic realm=\"cam\","
        "\r\n\t Digest realm=\"cam\",\r\n   nonce=\"n1\"\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(h.lines,
              (std::vector<std::string>{
                  "WWW-Authenticate: Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n1\"",
                  "Content-Length: 0"}));
    const std::optional<AuthChallenge> found = FindChallenge(h.lines);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->digest);
    EXPECT_EQ(found->nonce, "n1");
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
         AuthChallenge{true, "GStreamer RTSP Server", "168429982581efeb", "", false, "", false}},
        // Whoever lists Basic first still gets Digest: never the password in clear.
        {"basic listed first",
         {"WWW-Authenticate: Basic realm=\"cam\"",
          "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""},
         AuthChallenge{true, "r", "n", "", false, "", false}},
        {"basic alone",
         {"WWW-Authenticate: Basic realm=\"cam\""},
         AuthChallenge{false, "cam", "", "", false, "", false}},
        {"unusable lines passed over",
         {"WWW-Authenticate: Digest realm=\"r\"", "WWW-Authenticate: Negotiate",
          "WWW-Authenticate: Digest nonce=\"n2\", realm=\"r2\", qop=\"auth\""},
         AuthChallenge{true, "r2", "n2", "", true, "", false}},
        {"qop list and opaque",
         {"WWW-Authenticate: Digest realm=\"r\", qop=\"auth-int, auth\", nonce=\"n\", "
          "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5"},
         AuthChallenge{true, "r", "n", "5ccc069c403ebaf9f0171e9517f40e41", true, "MD5", false}},
        {"a stale nonce",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", algorithm=\"md5\", stale=TRUE"},
         AuthChallenge{true, "r", "n2", "", false, "md5", true}},
        {"stale only when true",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", stale=false"},
         AuthChallenge{true, "r", "n2", "", false, "", false}},
        {"qop without auth",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""},
         AuthChallenge{true, "r", "n", "", false, "", false}},
        {"escaped quote in the realm",
         {"WWW-Authenticate: Digest realm=\"a\\\"b, c\", nonce=\"n\""},
         AuthChallenge{true, "a\"b, c", "n", "", false, "", false}},
        // A Digest this client cannot answer still rules Basic out.
        {"digest of another algorithm beside basic",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
          "WWW-Authenticate: Basic realm=\"cam\""},
         std::nullopt},
        {"empty realm", {"WWW-Authenticate: Basic realm=\"\""}, std::nullopt},
        {"none", {"CSeq: 1"}, std::nullopt},
        // Several challenges on one line (RFC 7235): Digest wherever it stands.
        {"basic and digest on one line",
         {"WWW-Authenticate: Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n1\""},
         AuthChallenge{true, "cam", "n1", "", false, "", false}},
        {"digest after a scheme with a token68 and one with its own parameters",
         {"WWW-Authenticate: Negotiate a87421000492aa874209af8bc028==, Newauth realm=\"apps\", "
          "type=1, title=\"Login to \\\"apps\\\"\", Digest nonce=\"n\", REALM=\"r\", qop=auth"},
         AuthChallenge{true, "r", "n", "", true, "", false}},
        {"basic after another scheme",
         {"WWW-Authenticate: Newauth realm=\"apps\", type=1, Basic realm=\"simple\""},
         AuthChallenge{false, "simple", "", "", false, "", false}},
        // A parameter after the next scheme is that scheme's.
        {"digest's nonce given to basic",
         {"WWW-Authenticate: Digest realm=\"r\", Basic realm=\"b\", nonce=\"n\""},
         std::nullopt},
        {"a scheme name inside a quoted realm",
         {"WWW-Authenticate: Basic realm=\"a, Digest realm=x, nonce=y\", charset=\"UTF-8\""},
         AuthChallenge{false, "a, Digest realm=x, nonce=y", "", "", false, "", false}},
        {"sha-256 and md5 digest on one line",
         {"WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=SHA-256, "
          "Digest realm=\"r\", nonce=\"b\", algorithm=MD5, Basic realm=\"r\""},
         AuthChallenge{true, "r", "b", "", false, "MD5", false}},
        {"empty list elements",
         {"WWW-Authenticate: , Basic realm=\"cam\" ,, "},
         AuthChallenge{false, "cam", "", "", false, "", false}},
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
            EXPECT_EQ(found->algorithm, c.expected->algorithm);
            EXPECT_EQ(found->stale, c.expected->stale);
        }
    }
}

}  // namespace
}  // namespace streaming
