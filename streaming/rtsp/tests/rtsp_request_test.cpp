/*
 * Checks the RTSP request builders byte for byte. Each request has the method, URL and RTSP/1.0,
 * then CSeq, an optional Session line, the method's own lines, authorization and User-Agent, and
 * ends with an empty line. RequestCommon carries the URL, the sequence number and the two prebuilt
 * lines.
 */
#include "streaming/rtsp/rtsp_request.h"

#include <gtest/gtest.h>

#include "streaming/common/records.h"

namespace streaming {
namespace {

// This serves both as UserAgentLine's expected output and as the header passed into every request.
const std::string kUa = "User-Agent: kelvarostine (Streaming Media v2009.05.01)\r\n";
const std::string kAuth = "Authorization: Basic YTpi\r\n";

TEST(RtspRequest, UserAgentLines) {
    EXPECT_EQ(UserAgentLine("kelvarostine"), kUa);
    EXPECT_EQ(UserAgentLine("Mirrasol"), "User-Agent: Mirrasol (Streaming Media v2009.05.01)\r\n");
}

TEST(RtspRequest, TextsAreByteExact) {
    const RequestCommon c{"rtsp://10.1.1.2:554/live.sdp", 3, kAuth, kUa};
    // An empty authorization line is dropped whole, so these texts go straight to User-Agent.
    const RequestCommon noAuth{"rtsp://10.1.1.2:554/live.sdp", 1, "", kUa};
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A first SETUP passes an empty session and gets no Session line; a later one puts Session
    // before Transport. PLAY always asks for the range from 0.000, and DESCRIBE's Accept comes
    // before authorization.
    const Case cases[] = {
        {"OPTIONS", FormatOptions(noAuth),
         "OPTIONS rtsp://10.1.1.2:554/live.sdp RTSP/1.0\r\nCSeq: 1\r\n" + kUa + "\r\n"},
        {"DESCRIBE", FormatDescribe(c),
         "DESCRIBE rtsp://10.1.1.2:554/live.sdp RTSP/1.0\r\nCSeq: 3\r\n"
         "Accept: application/sdp\r\n" +
             kAuth + kUa + "\r\n"},
        {"first SETUP",
         FormatSetup(c, "rtsp://10.1.1.2:554/live.sdp/track1", "",
                     "Transport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n"),
         "SETUP rtsp://10.1.1.2:554/live.sdp/track1 RTSP/1.0\r\nCSeq: 3\r\n"
         "Transport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n" +
             kAuth + kUa + "\r\n"},
        {"later SETUP names the session",
         FormatSetup(c, "rtsp://x/track2", "ab12",
                     "Transport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n"),
         "SETUP rtsp://x/track2 RTSP/1.0\r\nCSeq: 3\r\nSession: ab12\r\n"
         "Transport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n" +
             kAuth + kUa + "\r\n"},
        {"PLAY", FormatPlay(c, "ab12"),
         "PLAY rtsp://10.1.1.2:554/live.sdp RTSP/1.0\r\nCSeq: 3\r\nSession: ab12\r\n"
         "range: npt=0.000-\r\n" +
             kAuth + kUa + "\r\n"},
        {"TEARDOWN", FormatSessionRequest("TEARDOWN", noAuth, "ab12"),
         "TEARDOWN rtsp://10.1.1.2:554/live.sdp RTSP/1.0\r\nCSeq: 1\r\nSession: ab12\r\n" + kUa +
             "\r\n"},
        {"SET_PARAMETER", FormatSessionRequest("SET_PARAMETER", c, "ab12"),
         "SET_PARAMETER rtsp://10.1.1.2:554/live.sdp RTSP/1.0\r\nCSeq: 3\r\nSession: ab12\r\n" +
             kAuth + kUa + "\r\n"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.text, k.expected) << k.name;
    }
}

TEST(RtspRequest, TransportLines) {
    struct Case {
        uint32_t mode;
        int medium;
        uint16_t rtp, rtcp;
        const char* expected;
    };
    // Interleaved and tunnel modes ignore the ports and map medium n to channels 2n+1 and 2n+2, so
    // medium 2 gives 5-6. The other modes write the ports given as client_port.
    const Case cases[] = {
        {TRANSPORT_INTERLEAVED, 0, 0, 0, "Transport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n"},
        {TRANSPORT_INTERLEAVED, 1, 0, 0, "Transport: RTP/AVP/TCP;unicast;interleaved=3-4\r\n"},
        {TRANSPORT_HTTP_TUNNEL, 2, 0, 0, "Transport: RTP/AVP/TCP;unicast;interleaved=5-6\r\n"},
        {TRANSPORT_MULTICAST, 0, 5000, 5001,
         "Transport: RTP/AVP;multicast;client_port=5000-5001\r\n"},
        {TRANSPORT_UDP, 1, 10002, 10003, "Transport: RTP/AVP;unicast;client_port=10002-10003\r\n"},
        {TRANSPORT_TCP, 0, 0, 0, "Transport: RTP/AVP;unicast;client_port=0-0\r\n"},
        {1, 0, 0, 0, "Transport: RTP/AVP;unicast;client_port=0-0\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransportLine(c.mode, c.medium, c.rtp, c.rtcp), c.expected);
    }
}

}  // namespace
}  // namespace streaming
