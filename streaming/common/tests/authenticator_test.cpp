#include "streaming/common/authenticator.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace streaming
