/*
 * Runs the RTSP reply parsers through tables of header values, attaching the input text to any
 * failure. ParseSessionHeader yields an id and an optional timeout. ParseTransportFields turns a
 * Transport value into fields. ChooseMediumTransport, TransportFitsMode and MediumTransportFor
 * then judge those fields, the last two against the transport mode that was requested.
 */
#include "streaming/rtsp/rtsp_reply.h"

#include <gtest/gtest.h>

#include "streaming/common/records.h"

namespace streaming {
namespace {

TEST(RtspReply, SessionHeaders) {
    struct Case {
        const char* value;
        const char* id;  // nullptr: refused
        std::optional<int> timeout;
    };
    // Spaces around ';' and '=' are trimmed, so "abc ; timeout = 3" gives "abc" and 3. An unknown
    // parameter leaves the timeout empty. An empty id, a value made only of parameters, or an id
    // holding a control byte is refused.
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
        // ASSERT rather than EXPECT, because the member checks below dereference parsed.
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
    // Unicast takes its address from source= and its port from server_port's first number.
    // Multicast takes destination= and port= instead. In unicast, destination= is ignored and
    // server_port wins (7000). A UDP reply without server_port is unusable. TCP channels above 255
    // still give a usable choice, with both channels at 255 as in every UDP case.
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

TEST(RtspReply, TransportSsrcAndSource) {
    struct Case {
        const char* value;
        std::optional<uint32_t> ssrc;
        std::optional<std::string> source;
    };
    // The ssrc key matches in any letter case. Its value is read as hex, with spaces and a 0x or
    // 0X prefix allowed, and must have one to eight digits. Nine digits, a bare prefix, a non-hex
    // digit, a sign or an empty value leave ssrc empty.
    const Case cases[] = {
        {"RTP/AVP;unicast;client_port=10000-10001;server_port=6970-6971;ssrc=C966EBE0;"
         "mode=\"PLAY\"",
         0xC966EBE0, std::nullopt},
        {"RTP/AVP;unicast;source=10.0.0.9;server_port=6970-6971;SSRC=0000beef", 0xBEEF, "10.0.0.9"},
        {"RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1A2B", 0x1A2B, std::nullopt},
        {"RTP/AVP;unicast;ssrc= 7 ", 7, std::nullopt},
        {"RTP/AVP;unicast;ssrc=123456789", std::nullopt, std::nullopt},  // nine digits
        {"RTP/AVP;unicast;ssrc=12G4", std::nullopt, std::nullopt},
        {"RTP/AVP;unicast;ssrc=0x1234", 0x1234, std::nullopt},
        {"RTP/AVP;unicast;server_port=6970-6971;ssrc=0X6F7C;mode=play", 0x6F7C, std::nullopt},
        {"RTP/AVP;unicast;ssrc=0xC966EBE0", 0xC966EBE0, std::nullopt},
        {"RTP/AVP;unicast;ssrc=0x", std::nullopt, std::nullopt},
        {"RTP/AVP;unicast;ssrc=0x123456789", std::nullopt, std::nullopt},
        {"RTP/AVP;unicast;ssrc=x1234", std::nullopt, std::nullopt},
        {"RTP/AVP;unicast;ssrc=", std::nullopt, std::nullopt},
        {"RTP/AVP;unicast;ssrc=-1", std::nullopt, std::nullopt},
        {"RTP/AVP;unicast;server_port=6970-6971", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const TransportFields fields = ParseTransportFields(c.value);
        EXPECT_EQ(fields.ssrc, c.ssrc) << c.value;
        EXPECT_EQ(fields.source, c.source) << c.value;
    }
}

// What a SETUP reply gives its medium in the transport asked for: cameras that leave out
// server_port= or interleaved= still play, a reply with another transport does not.
TEST(RtspReply, MediumTransportForTheModeAskedFor) {
    struct Case {
        uint32_t mode;
        const char* value;  // nullptr: no Transport line
        bool fits;
        bool usable;
        const char* address;
        uint16_t port;
        uint8_t rtp, rtcp;
    };
    // These are the channels the SETUP asked for; a TCP reply without interleaved= falls back to
    // them.
    const std::pair<uint8_t, uint8_t> asked{3, 4};
    // The fits flag says whether the reply's transport matches the mode. The usable flag says
    // whether a medium can still be set up. A UDP reply without server_port, or with no Transport
    // line, plays with port 0. A mismatched reply still yields its own values. Only interleaved
    // with no line, or multicast without destination=, is unusable.
    const Case cases[] = {
        {TRANSPORT_UDP, "RTP/AVP;unicast;client_port=10000-10001;server_port=6970-6971", true, true,
         "", 6970, 255, 255},
        {TRANSPORT_UDP, "RTP/AVP;unicast;client_port=10000-10001;ssrc=6F7C", true, true, "", 0, 255,
         255},
        {TRANSPORT_UDP, "RTP/AVP;unicast;client_port=10000-10001;source=10.0.0.9", true, true,
         "10.0.0.9", 0, 255, 255},
        {TRANSPORT_UDP, nullptr, true, true, "", 0, 255, 255},
        {TRANSPORT_UDP, "RTP/AVP/TCP;unicast;interleaved=0-1", false, true, "", 0, 0, 1},
        {TRANSPORT_INTERLEAVED, "RTP/AVP/TCP;unicast;interleaved=0-1", true, true, "", 0, 0, 1},
        {TRANSPORT_INTERLEAVED, "RTP/AVP/TCP;unicast", true, true, "", 0, 3, 4},
        {TRANSPORT_HTTP_TUNNEL, "RTP/AVP/TCP;unicast;ssrc=1234;mode=play", true, true, "", 0, 3, 4},
        {TRANSPORT_INTERLEAVED, "RTP/AVP;unicast;client_port=0-0;server_port=6970-6971", false,
         true, "", 6970, 255, 255},
        {TRANSPORT_INTERLEAVED, "RTP/AVP/TCP;unicast;interleaved=300-301", false, true, "", 0, 255,
         255},
        {TRANSPORT_INTERLEAVED, nullptr, false, false, "", 0, 255, 255},
        {TRANSPORT_MULTICAST, "RTP/AVP;multicast;destination=239.1.2.3;port=5000-5001", true, true,
         "239.1.2.3", 5000, 255, 255},
        {TRANSPORT_MULTICAST, "RTP/AVP;multicast", true, false, "", 0, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + (c.value ? c.value : "(none)"));
        // This stays empty when the case has no Transport line.
        std::optional<TransportFields> fields;
        if (c.value != nullptr) {
            fields = ParseTransportFields(c.value);
        }
        EXPECT_EQ(TransportFitsMode(c.mode, fields), c.fits);
        auto chosen = MediumTransportFor(c.mode, asked, fields);
        ASSERT_EQ(chosen.has_value(), c.usable);
        if (!chosen) {
            continue;
        }
        EXPECT_EQ(chosen->address, c.address);
        EXPECT_EQ(chosen->serverPort, c.port);
        EXPECT_EQ(chosen->rtpChannel, c.rtp);
        EXPECT_EQ(chosen->rtcpChannel, c.rtcp);
    }
}

}  // namespace
}  // namespace streaming
