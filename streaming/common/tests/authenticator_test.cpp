#include "streaming/common/authenticator.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

namespace streaming {
namespace {

TEST(Digest, ResponseMatchesIndependentComputation) {
    // Computed separately: python3 -c 'import hashlib; m=lambda s:
    // hashlib.md5(s.encode()).hexdigest(); print(m(m("admin:GStreamer RTSP
    // Server:secret")+":168429982581efeb:"+m("DESCRIBE:rtsp://127.0.0.1:8554/cam")))'
    EXPECT_EQ(DigestResponse("admin", "GStreamer RTSP Server", "secret", "168429982581efeb",
                             "DESCRIBE", "rtsp://127.0.0.1:8554/cam"),
              "91649a798b833613d3f0d69d0b19aea1");
}

TEST(Authenticator, LineFollowsTheChallenge) {
    Authenticator auth;
    auth.Reset("admin", "secret");
    EXPECT_EQ(auth.AuthorizationLine("OPTIONS", "rtsp://h/x"), "");  // no challenge yet

    auth.SetBasicChallenge("cam");
    EXPECT_EQ(auth.AuthorizationLine("OPTIONS", "rtsp://h/x"),
              "Authorization: Basic YWRtaW46c2VjcmV0\r\n");

    auth.SetDigestChallenge("GStreamer RTSP Server", "168429982581efeb");
    EXPECT_EQ(auth.AuthorizationLine("DESCRIBE", "rtsp://127.0.0.1:8554/cam"),
              "Authorization: Digest username=\"admin\", realm=\"GStreamer RTSP Server\", "
              "nonce=\"168429982581efeb\", uri=\"rtsp://127.0.0.1:8554/cam\", "
              "response=\"91649a798b833613d3f0d69d0b19aea1\"\r\n");

    auth.Reset("admin", "secret");  // a new connect forgets realm and nonce
    EXPECT_EQ(auth.AuthorizationLine("OPTIONS", "rtsp://h/x"), "");
}

TEST(Authenticator, NoLineWithoutUserOrPassword) {
    Authenticator auth;
    auth.Reset("", "secret");
    auth.SetBasicChallenge("cam");
    EXPECT_EQ(auth.AuthorizationLine("OPTIONS", "u"), "");
    auth.Reset("admin", "");
    auth.SetBasicChallenge("cam");
    EXPECT_EQ(auth.AuthorizationLine("OPTIONS", "u"), "");
}

TEST(Authenticator, QuoteInUserNameIsEscaped) {
    Authenticator auth;
    auth.Reset("a\"b", "p");
    auth.SetDigestChallenge("r", "n");
    std::string line = auth.AuthorizationLine("OPTIONS", "u");
    EXPECT_NE(line.find("username=\"a\\\"b\""), std::string::npos) << line;
}

// RFC 2617's own example (section 3.5), with qop=auth.
TEST(Digest, QopResponseMatchesTheRfcExample) {
    EXPECT_EQ(DigestQopResponse("Mufasa", "testrealm@host.com", "Circle Of Life",
                                "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "GET",
                                "/dir/index.html"),
              "6629fae49393a05397450978507c4ef1");
}

// The value of field name="..." or name=... in an Authorization line.
std::string Field(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) {
        return "<none>";
    }
    at += name.size() + 2;
    if (line[at] == '"') {
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    }
    return line.substr(at, line.find_first_of(",\r", at) - at);
}

TEST(Authenticator, QopAuthCountsItsRequestsUnderOneClientNonce) {
    Authenticator auth;
    auth.Reset("Mufasa", "Circle Of Life");
    auth.SetDigestChallenge("testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                            "5ccc069c403ebaf9f0171e9517f40e41", true);
    const std::string first = auth.AuthorizationLine("GET", "/dir/index.html");
    const std::string second = auth.AuthorizationLine("GET", "/dir/index.html");
    EXPECT_EQ(Field(first, "qop"), "auth");
    EXPECT_EQ(Field(first, "nc"), "00000001");
    EXPECT_EQ(Field(second, "nc"), "00000002");
    EXPECT_EQ(Field(first, "opaque"), "5ccc069c403ebaf9f0171e9517f40e41");
    const std::string cnonce = Field(first, "cnonce");
    EXPECT_EQ(cnonce.size(), 16u);
    EXPECT_EQ(Field(second, "cnonce"), cnonce);
    EXPECT_EQ(Field(first, "response"),
              DigestQopResponse("Mufasa", "testrealm@host.com", "Circle Of Life",
                                "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", cnonce, "GET",
                                "/dir/index.html"));
    EXPECT_EQ(Field(first, "algorithm"), "<none>");
    // A new challenge starts its own count under a client nonce of its own.
    auth.SetDigestChallenge("testrealm@host.com", "fresh", "", true);
    const std::string third = auth.AuthorizationLine("GET", "/");
    EXPECT_EQ(Field(third, "nc"), "00000001");
    EXPECT_NE(Field(third, "cnonce"), cnonce);
    EXPECT_EQ(Field(third, "opaque"), "<none>");
    // The algorithm a challenge names is named back.
    EXPECT_TRUE(auth.Learn(AuthChallenge{true, "r", "n", "", true, "MD5", false}));
    EXPECT_EQ(Field(auth.AuthorizationLine("GET", "/"), "algorithm"), "MD5");
}

TEST(Authenticator, BasicIsRefusedOnceDigestWasAskedFor) {
    Authenticator auth;
    auth.Reset("admin", "secret");
    auth.SetDigestChallenge("r", "n");
    EXPECT_FALSE(auth.Learn(AuthChallenge{false, "cam", "", "", false, "", false}));
    const std::string line = auth.AuthorizationLine("OPTIONS", "u");
    EXPECT_EQ(line.rfind("Authorization: Digest ", 0), 0u) << line;
    EXPECT_EQ(line.find("YWRtaW46c2VjcmV0"), std::string::npos) << line;
    // A new connect may meet another server: Basic alone is answered again.
    auth.Reset("admin", "secret");
    EXPECT_TRUE(auth.Learn(AuthChallenge{false, "cam", "", "", false, "", false}));
    EXPECT_EQ(auth.AuthorizationLine("OPTIONS", "u"), "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
}

// A refused line is answered again only with something it did not carry.
TEST(Authenticator, ARefusedLineIsAnsweredAgainOnlyWithSomethingNew) {
    const AuthChallenge basic{false, "cam", {}, {}, false, {}, false};
    const auto digest = [](const char* nonce, bool stale) {
        return AuthChallenge{true, "cam", nonce, {}, false, {}, stale};
    };
    struct Case {
        const char* name;
        std::optional<AuthChallenge> sent;  // the challenge the refused line answered
        const char* password;
        AuthChallenge next;
        bool afresh;
    };
    const Case cases[] = {
        {"no line yet", std::nullopt, "pw", basic, true},
        {"no password, so no line", basic, "", basic, true},
        {"basic again", basic, "pw", basic, false},
        {"basic, then digest", basic, "pw", digest("n1", false), true},
        {"digest, the same nonce", digest("n1", false), "pw", digest("n1", false), false},
        {"digest, a new nonce", digest("n1", false), "pw", digest("n2", false), true},
        {"digest, its nonce stale", digest("n1", false), "pw", digest("n1", true), true},
        {"digest, then basic", digest("n1", false), "pw", basic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Authenticator auth;
        auth.Reset("admin", c.password);
        if (c.sent) {
            ASSERT_TRUE(auth.Learn(*c.sent));
        }
        EXPECT_EQ(auth.AnswersAfresh(c.next), c.afresh);
    }
}

// A 401 is answered by the same request again only when it brings what that request did not
// carry, judged against the line the request carried (another request may have learnt a newer
// nonce meanwhile) and never with a nonce the server refused and replaced before.
TEST(ChallengeIsNew, JudgedAgainstWhatTheRefusedRequestCarried) {
    using Scheme = AuthorizationSent::Scheme;
    const AuthChallenge basic{false, "cam", {}, {}, false, {}, false};
    const auto digest = [](const char* nonce, bool stale = false) {
        return AuthChallenge{true, "cam", nonce, {}, true, {}, stale};
    };
    const std::deque<std::string> none;
    const std::deque<std::string> replaced{"n0", "n1"};
    struct Case {
        const char* name;
        AuthorizationSent sent;
        AuthChallenge challenge;
        const std::deque<std::string>& replaced;
        bool fresh;
    };
    const Case cases[] = {
        {"no line sent, basic asked", {}, basic, none, true},
        {"no line sent, digest asked", {}, digest("n1"), replaced, true},
        {"basic refused, basic again", {Scheme::kBasic, {}}, basic, none, false},
        {"basic refused, digest asked", {Scheme::kBasic, {}}, digest("n2"), replaced, true},
        {"basic refused, digest under a replaced nonce",
         {Scheme::kBasic, {}},
         digest("n1"),
         replaced,
         false},
        {"digest refused, the same nonce", {Scheme::kDigest, "n2"}, digest("n2"), none, false},
        {"digest refused, the same nonce called stale",
         {Scheme::kDigest, "n2"},
         digest("n2", true),
         none,
         true},
        {"digest refused, a renewed nonce", {Scheme::kDigest, "n2"}, digest("n3"), replaced, true},
        {"digest refused, a renewed nonce called stale",
         {Scheme::kDigest, "n2"},
         digest("n3", true),
         replaced,
         true},
        {"digest refused, a nonce refused before comes back",
         {Scheme::kDigest, "n2"},
         digest("n1"),
         replaced,
         false},
        {"digest refused, a nonce refused before comes back stale",
         {Scheme::kDigest, "n2"},
         digest("n0", true),
         replaced,
         false},
        {"digest refused, then basic", {Scheme::kDigest, "n2"}, basic, none, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChallengeIsNew(c.sent, c.challenge, c.replaced), c.fresh) << c.name;
    }
}

// A renewed nonce is current for every line after it; the one it replaced is never answered
// again, even where a request that carried an older one is refused with it.
TEST(Authenticator, ARenewedNonceReplacesTheRefusedOneForGood) {
    const auto digest = [](const char* nonce) {
        return AuthChallenge{true, "cam", nonce, {}, false, {}, false};
    };
    Authenticator auth;
    auth.Reset("admin", "pw");
    ASSERT_TRUE(auth.Learn(digest("n1")));
    AuthorizationSent first;
    EXPECT_NE(auth.AuthorizationLine("SET_PARAMETER", "u", &first).find("nonce=\"n1\""),
              std::string::npos);
    EXPECT_EQ(first.scheme, AuthorizationSent::Scheme::kDigest);
    EXPECT_EQ(first.nonce, "n1");
    ASSERT_TRUE(auth.IsNew(first, digest("n2")));
    ASSERT_TRUE(auth.Learn(digest("n2")));
    AuthorizationSent second;
    EXPECT_NE(auth.AuthorizationLine("TEARDOWN", "u", &second).find("nonce=\"n2\""),
              std::string::npos);
    EXPECT_FALSE(auth.IsNew(second, digest("n1")));
    // A request that still carried n1 meets n2 as new.
    EXPECT_TRUE(auth.IsNew(first, digest("n2")));
    // A new connect starts afresh.
    auth.Reset("admin", "pw");
    EXPECT_TRUE(auth.IsNew({AuthorizationSent::Scheme::kDigest, "n0"}, digest("n1")));
}

TEST(Authenticator, WhatTheServerSentGoesBackQuoted) {
    Authenticator auth;
    auth.Reset("admin", "secret");
    auth.SetDigestChallenge("a\"b", "n\"\\", "o\"p", false);
    const std::string line = auth.AuthorizationLine("OPTIONS", "rtsp://h/x\"y");
    EXPECT_NE(line.find("realm=\"a\\\"b\""), std::string::npos) << line;
    EXPECT_NE(line.find("nonce=\"n\\\"\\\\\""), std::string::npos) << line;
    EXPECT_NE(line.find("uri=\"rtsp://h/x\\\"y\""), std::string::npos) << line;
    EXPECT_NE(line.find("opaque=\"o\\\"p\""), std::string::npos) << line;
}

}  // namespace
}  // namespace streaming
