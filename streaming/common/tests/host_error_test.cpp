#include "streaming/common/host_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "streaming/common/error.h"

namespace streaming {
namespace {

Error Failed(Service service, Step step, Cause cause = Cause::kFailed) {
    return Error::Make(service, step, cause, ECONNRESET).At("10.0.0.7", 554);
}

TEST(HostError, EachFailureReachesTheHostAsItsCodeAndText) {
    struct Case {
        const char* name;
        Error error;
        HostDialect dialect;
        std::optional<HostError> expected;
    };
    const auto rtsp = Service::kRtsp;
    const auto http = Service::kHttp;
    const auto tolvane = HostDialect::kTolvane;
    const auto mirrasol = HostDialect::kMirrasol;
    Error media = Failed(rtsp, Step::kMediaConnect);
    media.port = 6973;
    media.reason = "Connection refused";
    Error bind = Error::Make(Service::kRtsp, Step::kMediaSession, Cause::kFailed, EADDRINUSE,
                             "video: UDP port 5000");
    Error lost =
        Error::Make(Service::kRtsp, Step::kStream, Cause::kFailed, 0, "closed by the peer");
    const Case cases[] = {
        {"rtsp resolve", Failed(rtsp, Step::kResolve), tolvane,
         HostError{1, "RTSP SOCKET : CONNECT ERROR"}},
        {"rtsp connect", Failed(rtsp, Step::kConnect), tolvane,
         HostError{1, "RTSP SOCKET : CONNECT ERROR"}},
        {"rtsp refused text", Failed(rtsp, Step::kConnect, Cause::kRefused), mirrasol,
         HostError{1, "RTSP SOCKET : CONNECT ERROR"}},
        {"options", Failed(rtsp, Step::kOptions), tolvane,
         HostError{2, "RTSP SOCKET : OPTIONS RECEIVE ERROR"}},
        {"options send", Failed(rtsp, Step::kOptions, Cause::kSendFailed), tolvane,
         HostError{2, "RTSP SOCKET : OPTIONS RECEIVE ERROR"}},
        {"describe", Failed(rtsp, Step::kDescribe), tolvane,
         HostError{2, "RTSP SOCKET : DESCRIBE RECEIVE ERROR"}},
        {"sdp", Failed(rtsp, Step::kDescribeBody), tolvane,
         HostError{2, "RTSP SOCKET : DESCRIBE SDP RECEIVE ERROR"}},
        {"setup", Failed(rtsp, Step::kSetup), tolvane,
         HostError{2, "RTSP SOCKET : SETUP RECEIVE ERROR"}},
        {"setup, older library", Failed(rtsp, Step::kSetup), mirrasol,
         HostError{2, "RTSP SOCKET : SETUP VIDEO RECEIVE ERROR"}},
        {"play", Failed(rtsp, Step::kPlay), tolvane,
         HostError{2, "RTSP SOCKET : PLAY RECEIVE ERROR"}},
        {"no media session", Failed(rtsp, Step::kMediaSession), tolvane,
         HostError{2, "RTSP SOCKET : PLAY RECEIVE ERROR (Connection reset by peer)"}},
        {"media port taken", bind, mirrasol,
         HostError{2,
                   "RTSP SOCKET : PLAY RECEIVE ERROR (video: UDP port 5000: Address already in "
                   "use)"}},
        {"no medium",
         Error::Make(rtsp, Step::kMediaSession, Cause::kFailed, 0, "no medium in the description"),
         tolvane, HostError{2, "RTSP SOCKET : PLAY RECEIVE ERROR (no medium in the description)"}},
        {"stream lost", lost, tolvane,
         HostError{2, "RTSP SOCKET : PLAY RECEIVE ERROR (closed by the peer)"}},
        {"stream lost, older library", lost, mirrasol,
         HostError{2, "RTSP SOCKET : PLAY RECEIVE ERROR (closed by the peer)"}},
        {"rtsp port refused", PortRefused(rtsp, 74090), tolvane,
         HostError{1, "RTSP SOCKET : CONNECT ERROR (port 74090 outside 1-65535)"}},
        {"http port refused", PortRefused(http, 0), tolvane,
         HostError{1, "HTTP SOCKET : CONNECT ERROR (port 0 outside 1-65535)"}},
        {"connect failed keeps the bare text", Failed(rtsp, Step::kConnect), mirrasol,
         HostError{1, "RTSP SOCKET : CONNECT ERROR"}},
        {"get_parameter", Failed(rtsp, Step::kGetParameter), tolvane,
         HostError{2, "RTSP SOCKET : GET_PARAMETER RECEIVE ERROR"}},
        {"set_parameter", Failed(rtsp, Step::kSetParameter), mirrasol,
         HostError{2, "RTSP SOCKET : SET_PARAMETER RECEIVE ERROR"}},
        {"tunnel get", Failed(rtsp, Step::kTunnelGet), tolvane,
         HostError{2, "RTSP SOCKET : HTTP GET ERROR"}},
        {"tunnel post", Failed(rtsp, Step::kTunnelPost, Cause::kSendFailed), tolvane,
         HostError{2, "RTSP SOCKET : HTTP GET ERROR"}},
        {"media connect", media, tolvane,
         HostError{2, "RTP over TCP : CONNECT ERROR 10.0.0.7:6973 (Connection refused)"}},
        {"rtsp status", Error::FromStatus(rtsp, Step::kPlay, 454, "RTSP/1.0 454 Session Not Found"),
         tolvane, HostError{454, "RTSP/1.0 454 Session Not Found"}},
        {"challenge kept",
         Error::FromStatus(rtsp, Step::kDescribe, 401, "RTSP/1.0 401 Unauthorized"), mirrasol,
         HostError{401, "RTSP/1.0 401 Unauthorized"}},
        {"no status number", Failed(rtsp, Step::kOptions, Cause::kMalformed), tolvane,
         std::nullopt},
        {"teardown", Failed(rtsp, Step::kTeardown), tolvane, std::nullopt},
        {"http resolve", Failed(http, Step::kResolve), tolvane,
         HostError{1, "HTTP SOCKET : CONNECT ERROR"}},
        {"http connect", Failed(http, Step::kConnect), tolvane,
         HostError{1, "HTTP SOCKET : CONNECT ERROR"}},
        {"http no reply", Failed(http, Step::kRequest), tolvane,
         HostError{2, "HTTP SOCKET : PLAY RECEIVE ERROR"}},
        {"http send", Failed(http, Step::kRequest, Cause::kSendFailed), tolvane, std::nullopt},
        {"push lost", Failed(http, Step::kPushRead), tolvane,
         HostError{2, "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR"}},
        {"http status", Error::FromStatus(http, Step::kRequest, 404, "HTTP/1.1 404 Not Found"),
         tolvane, HostError{404, "HTTP/1.1 404 Not Found"}},
        {"http unreadable", Failed(http, Step::kRequest, Cause::kMalformed), tolvane, std::nullopt},
        {"http reply refused",
         Error::Make(http, Step::kRequest, Cause::kRefusedReply, 0,
                     "header larger than the response buffer"),
         tolvane,
         HostError{2, "HTTP SOCKET : PLAY RECEIVE ERROR (header larger than the response buffer)"}},
        {"push reply refused",
         Error::Make(http, Step::kPushRead, Cause::kRefusedReply, 0,
                     "push reply without a Content-Type"),
         tolvane,
         HostError{2,
                   "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR (push reply without a Content-Type)"}},
        {"none", Error{}, tolvane, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForHost(c.error, c.dialect), c.expected) << c.name;
    }
}

TEST(HostError, TheTraceLineCarriesTheWholeValue) {
    Error error = Error::FromStatus(Service::kRtsp, Step::kSetup, 461, "RTSP/1.0 461 Unsupported");
    error.At("192.168.1.20", 8554);
    error.sysError = ECONNRESET;
    error.reason = "second medium";
    const std::string line = Describe(error);
    for (const char* part : {"RTSP SETUP", "192.168.1.20:8554", "461", "RTSP/1.0 461 Unsupported",
                             "Connection reset by peer", "second medium"}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << " missing from: " << line;
    }
    EXPECT_EQ(Describe(Error{}), "no error");
}

TEST(HostError, ALowerLayersFailureKeepsWhatItKnewWhenLifted) {
    Error connect = Error::Make(Service::kHttp, Step::kConnect, Cause::kFailed, ECONNREFUSED);
    connect.At("127.0.0.1", 80);
    const Error lifted = connect.As(Service::kRtsp, Step::kTunnelPost);
    EXPECT_EQ(lifted.step, Step::kTunnelPost);
    EXPECT_EQ(lifted.service, Service::kRtsp);
    EXPECT_EQ(lifted.host, "127.0.0.1");
    EXPECT_EQ(lifted.port, 80u);
    EXPECT_EQ(lifted.sysError, ECONNREFUSED);
}

TEST(HostError, AResultHoldsAValueOrTheError) {
    Result<int> good(7);
    ASSERT_TRUE(good.Ok());
    EXPECT_EQ(*good, 7);
    Result<int> bad(Error::Make(Service::kRtsp, Step::kPlay, Cause::kFailed));
    ASSERT_FALSE(bad.Ok());
    EXPECT_EQ(bad.Failure().step, Step::kPlay);
}

}  // namespace
}  // namespace streaming
