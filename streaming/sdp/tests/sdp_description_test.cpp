/*
 * Tests ParseSdp through a Parse helper, which returns the result, the filled description and
 * every trace line written during the call, and through Describe, which flattens a medium into one
 * comparable string of name, protocol, port, payload type, codec/rate/channels and control. Each
 * parameterized suite pairs a case struct with a PrintTo that prints only the case name and uses
 * CaseName so gtest labels each instance. The suites cover whole fixtures, m= line forms, rtpmap
 * naming and default rates, fmtp parameters, picture size and frame rate, and line endings. Single
 * tests cover session-level lines, the two-way mode, the unknown-codec trace and appending across
 * two parses.
 */
#include "streaming/sdp/sdp_description.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/trace/notepad_trace.h"

namespace streaming {
namespace {

using namespace std::string_literals;

// Holds what one ParseSdp call produced, so a test can check the return value, the description and
// the traces together.
struct ParseResult {
    bool complete = false;
    SdpDescription description;
    std::vector<std::string> traces;
};

// Each call fills a fresh description; options default to all off, so framesize and cliprect lines
// are ignored unless a case turns them on.
ParseResult Parse(std::string_view text, SdpParseOptions options = {}) {
    ParseResult result;
    // The hook's callback appends each line it receives to result.traces; result is captured by
    // reference and outlives the hook, and the hook is declared before the parse runs so it is in
    // place for the whole call.
    platform::ScopedTraceHook hook(
        [&result](std::string_view line) { result.traces.emplace_back(line); });
    result.complete = ParseSdp(text, result.description, options);
    return result;
}

// One line per medium, so that tables can state whole media compactly.
std::string Describe(const SdpMedium& m) {
    std::ostringstream out;
    // payloadType is uint8_t and is widened to unsigned so it prints as a number rather than as a
    // character. A medium with no codec prints as "/0/1": empty name, rate 0, default channels 1.
    // An empty control leaves a trailing space, which is why many expected strings end with one.
    out << m.mediumName << ' ' << m.protocol << ' ' << m.port << ' ' << unsigned{m.payloadType}
        << ' ' << m.codecName << '/' << m.clockRate << '/' << m.channels << ' ' << m.control;
    return out.str();
}

// Keeps parse order, so comparing these vectors also checks the order and the number of media.
std::vector<std::string> DescribeAll(const SdpDescription& description) {
    std::vector<std::string> out;
    for (const SdpMedium& medium : description.media) {
        out.push_back(Describe(medium));
    }
    return out;
}

// Uses the case's name field as the test name, so names must be unique within a suite and contain
// only characters gtest accepts.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// A full description with one dynamic video payload named by its rtpmap and one static audio
// payload with no rtpmap; both codecs can be named, so no trace is expected.
constexpr std::string_view kGStreamerH264Pcmu =
    "v=0\r\n"
    "o=- 1188340656180883 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\n"
    "t=0 0\r\n"
    "a=tool:GStreamer\r\n"
    "a=type:broadcast\r\n"
    "a=control:*\r\n"
    "a=range:npt=0-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:2097\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=framerate:30\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==;"
    "profile-level-id=42C01E\r\n"
    "a=control:stream=0\r\n"
    "a=ts-refclk:local\r\n"
    "a=mediaclk:sender\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:64\r\n"
    "a=control:stream=1\r\n"
    "a=ts-refclk:local\r\n"
    "a=mediaclk:sender\r\n";

// Start of the trace line expected when a medium's codec cannot be named; the payload type and a
// CRLF follow it.
constexpr std::string_view kUnknownCodecTrace = "Unknown codec name for RTP payload type ";

TEST(SdpDescriptionTest, ReadsGStreamerH264AndPcmu) {
    ParseResult r = Parse(kGStreamerH264Pcmu);
    ASSERT_TRUE(r.complete);
    EXPECT_TRUE(r.traces.empty());
    const SdpDescription& d = r.description;
    EXPECT_EQ(d.sessionName, "Session streamed with GStreamer");
    EXPECT_EQ(d.information, "rtsp-server");
    EXPECT_EQ(d.type, "broadcast");
    EXPECT_EQ(d.twoWayMode, 0u);
    EXPECT_EQ(d.connectionAddress, "");  // only media carry c= here
    ASSERT_EQ(d.media.size(), 2u);

    const SdpMedium& video = d.media[0];
    // RTP/AVP is expected as "RTP", channels default to 1, and control holds the medium's own
    // value rather than the session's "*".
    EXPECT_EQ(Describe(video), "video RTP 0 96 H264/90000/1 stream=0");
    EXPECT_EQ(video.connectionAddress, "0.0.0.0");
    EXPECT_EQ(video.frameRate, 30u);
    EXPECT_EQ(video.fmtp.spropParameterSets, "Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==");
    // profile-level-id is read as hexadecimal, so 42C01E becomes 0x42C01E.
    EXPECT_EQ(video.fmtp.profileLevelId, 0x42C01Eu);

    // Payload type 0 has no rtpmap, so PCMU/8000 must come from the static payload table.
    EXPECT_EQ(Describe(d.media[1]), "audio RTP 0 0 PCMU/8000/1 stream=1");
}

// complete is the expected return of ParseSdp; media lists the expected Describe() strings in
// order.
struct FixtureCase {
    std::string name;
    std::string sdp;
    bool complete;
    std::vector<std::string> media;
};

// Printing only the name keeps the SDP text out of gtest's parameter listing.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpFixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(SdpFixtureTest, ReadsMedia) {
    const FixtureCase& c = GetParam();
    ParseResult r = Parse(c.sdp);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_EQ(DescribeAll(r.description), c.media);
    // The trace is written exactly when a codec could not be named.
    EXPECT_EQ(r.traces.size(), c.complete ? 0u : 1u);
}

// In the last two cases, a dynamic payload with no matching rtpmap (the rtpmap names 96 while the
// medium uses 97) ends the parse at the next m= line or at the end of text. The unnamed medium is
// kept with an empty codec and rate 0, and no later medium is read.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SdpFixtureTest,
    testing::Values(
        FixtureCase{"GStreamerMp4vEs",
                    "v=0\r\ns=Session streamed with GStreamer\r\nt=0 0\r\na=control:*\r\n"
                    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                    "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000"
                    "C48D8800F50A04169463000001B24C61766335382E3133342E313030\r\n"
                    "a=control:stream=0\r\n",
                    true,
                    {"video RTP 0 96 MP4V-ES/90000/1 stream=0"}},
        FixtureCase{"StaticJpegAndPcma",
                    "v=0\r\ns=cam\r\nm=video 0 RTP/AVP 26\r\na=control:track1\r\n"
                    "m=audio 0 RTP/AVP 8\r\na=control:track2\r\n",
                    true,
                    {"video RTP 0 26 JPEG/90000/1 track1", "audio RTP 0 8 PCMA/8000/1 track2"}},
        FixtureCase{"DynamicG726AndMetadata",
                    "v=0\r\ns=cam\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000\r\n"
                    "a=control:stream=1\r\nm=application 0 RTP/AVP 107\r\n"
                    "a=rtpmap:107 vnd.onvif.metadata/90000\r\na=control:stream=2\r\n",
                    true,
                    {"audio RTP 0 97 G726-32/8000/1 stream=1",
                     "application RTP 0 107 VND.ONVIF.METADATA/90000/1 stream=2"}},
        FixtureCase{"SecondVideoSectionKeptInOrder",
                    "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:first\r\n"
                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:second\r\n",
                    true,
                    {"video RTP 0 26 JPEG/90000/1 first", "video RTP 0 96 H264/90000/1 second"}},
        FixtureCase{"DynamicPayloadWithoutRtpmapStopsBeforeLaterMedia",
                    "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:v\r\n"
                    "m=audio 0 RTP/AVP 0\r\na=control:a\r\n",
                    false,
                    {"video RTP 0 96 /0/1 v"}},
        FixtureCase{"DynamicPayloadWithoutRtpmapAtEnd",
                    "v=0\r\nm=video 0 RTP/AVP 26\r\nm=audio 0 RTP/AVP 97\r\n"
                    "a=rtpmap:96 PCMA/8000\r\n",
                    false,
                    {"video RTP 0 26 JPEG/90000/1 ", "audio RTP 0 97 /0/1 "}}),
    CaseName<FixtureCase>);

// The trace names payload type 96, and parsing stops before the audio line, so only the unnamed
// video medium is stored.
TEST(SdpDescriptionTest, UnknownCodecTraceNamesThePayloadType) {
    ParseResult r = Parse("v=0\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 0\r\n");
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(r.traces.size(), 1u);
    EXPECT_EQ(r.traces[0], std::string(kUnknownCodecTrace) + "96\r\n");
    ASSERT_EQ(r.description.media.size(), 1u);
    EXPECT_EQ(r.description.media[0].codecName, "");
}

// Before the first m= line: a later s= replaces an earlier one, c= drops the "/16" suffix, and
// a=type keeps only its first word. The second range line moves only the start, to 5, while the
// end stays 10, and "now-" changes neither.
TEST(SdpDescriptionTest, ReadsSessionLevelLinesOnlyBeforeTheFirstMedium) {
    ParseResult r = Parse(
        "v=0\r\n"
        "s=first\r\n"
        "s=Camera one\r\n"
        "i=ba:2 talk-back\r\n"
        "c=IN IP4 239.1.2.3/16\r\n"
        "a=range:npt=0-10\r\n"
        "a=range: npt = 5 - 3\r\n"
        "a=range:npt=now-\r\n"
        "a=type:broadcast extra\r\n"
        "a=bc:7\r\n"
        "m=video 4000 RTP/AVP 26\r\n"
        "s=late\r\n"
        "a=type:late\r\n"
        "c=IN IP4 10.0.0.1\r\n"
        "a=range:npt=1-20\r\n"
        "a=range:npt=0.5-2\r\n");
    ASSERT_TRUE(r.complete);
    const SdpDescription& d = r.description;
    EXPECT_EQ(d.sessionName, "Camera one");
    EXPECT_EQ(d.information, "ba:2 talk-back");
    EXPECT_EQ(d.twoWayMode, 2u);
    EXPECT_EQ(d.connectionAddress, "239.1.2.3");
    EXPECT_FLOAT_EQ(d.rangeStart, 5);
    EXPECT_FLOAT_EQ(d.rangeEnd, 10);
    EXPECT_EQ(d.type, "broadcast");
    EXPECT_EQ(d.bc, 7u);
    ASSERT_EQ(d.media.size(), 1u);
    // After m=, the s= and a=type lines leave the session fields alone, and c= and a=range go to
    // the medium. For the medium's range, 0.5-2 leaves the earlier 1 and 20 in place.
    const SdpMedium& m = d.media[0];
    EXPECT_EQ(m.port, 4000);
    EXPECT_EQ(m.connectionAddress, "10.0.0.1");
    EXPECT_FLOAT_EQ(m.rangeStart, 1);
    EXPECT_FLOAT_EQ(m.rangeEnd, 20);
}

TEST(SdpDescriptionTest, TwoWayModeNeedsTheNumberAtTheStartOfTheInformation) {
    // Only a lower-case "ba:" as the very first characters, optionally followed by spaces and then
    // an unsigned number, sets the mode. Text after the number is allowed, as in "ba:2;x". A
    // leading space, upper case, a sign, no digits or another key all give 0.
    const std::tuple<std::string_view, uint32_t> cases[] = {
        {"i=ba:2", 2}, {"i=ba: 2", 2}, {"i=ba:2;x", 2}, {"i=Camera ba:2", 0}, {"i= ba:2", 0},
        {"i=BA:2", 0}, {"i=ba:", 0},   {"i=ba:-2", 0},  {"i=ba:x", 0},        {"i=bc:2", 0},
    };
    for (const auto& [line, mode] : cases) {
        SCOPED_TRACE(line);
        // Each line is parsed alone after v=0, so no state carries over between cases; a
        // non-matching i= line still leaves the parse complete.
        ParseResult r = Parse(std::string("v=0\r\n") + std::string(line) + "\r\n");
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.description.twoWayMode, mode);
    }
}

struct MediumLineCase {
    std::string name;
    std::string line;
    // An empty medium means the m= line is expected to be rejected along with its section.
    std::string medium;  // Describe() of the kept medium; empty when dropped
};

void PrintTo(const MediumLineCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpMediumLineTest : public testing::TestWithParam<MediumLineCase> {};

// A dropped section takes its own lines with it; the following section is unaffected.
TEST_P(SdpMediumLineTest, KeepsOrDropsTheSection) {
    const MediumLineCase& c = GetParam();
    // The rtpmap and control lines belong to the m= line under test. When that line is rejected
    // they are skipped with it, and the audio section that follows must still parse. complete
    // stays true either way, because a rejected m= line does not stop the parse the way an invalid
    // line does.
    ParseResult r = Parse("v=0\r\n" + c.line +
                          "\r\na=rtpmap:96 H264/90000\r\na=control:dropped?\r\n"
                          "m=audio 0 RTP/AVP 0\r\na=control:next\r\n");
    EXPECT_TRUE(r.complete);
    std::vector<std::string> expected;
    if (!c.medium.empty()) {
        expected.push_back(c.medium);
    }
    expected.push_back("audio RTP 0 0 PCMU/8000/1 next");
    EXPECT_EQ(DescribeAll(r.description), expected);
}

// The port is the part before "/", the first format is the payload type, and the protocol becomes
// RTP or UDP regardless of case. A section is dropped when its payload type is above 127, its port
// is above 65535, it uses the secure or TCP profile, or it is missing a field.
INSTANTIATE_TEST_SUITE_P(
    Forms, SdpMediumLineTest,
    testing::Values(
        MediumLineCase{"RtpAvp", "m=video 0 RTP/AVP 96", "video RTP 0 96 H264/90000/1 dropped?"},
        MediumLineCase{"PortCount", "m=video 5000/2 RTP/AVP 96",
                       "video RTP 5000 96 H264/90000/1 dropped?"},
        MediumLineCase{"SeveralFormatsTakesFirst", "m=video 6000 RTP/AVP 96 97 98",
                       "video RTP 6000 96 H264/90000/1 dropped?"},
        MediumLineCase{"ExtraWhitespace", "m= video\t 0   RTP/AVP  96",
                       "video RTP 0 96 H264/90000/1 dropped?"},
        MediumLineCase{"Udp", "m=video 1234 UDP 96", "video UDP 1234 96 H264/90000/1 dropped?"},
        MediumLineCase{"LowerUdp", "m=video 1234 udp 96",
                       "video UDP 1234 96 H264/90000/1 dropped?"},
        MediumLineCase{"RawUdp", "m=video 1234 RAW/RAW/UDP 96",
                       "video UDP 1234 96 H264/90000/1 dropped?"},
        MediumLineCase{"PayloadType128", "m=video 0 RTP/AVP 128", ""},
        MediumLineCase{"PayloadTypeOverflow", "m=video 0 RTP/AVP 99999999999", ""},
        MediumLineCase{"PortOverflow", "m=video 70000 RTP/AVP 96", ""},
        MediumLineCase{"SecureProfile", "m=video 0 RTP/SAVP 96", ""},
        MediumLineCase{"TcpProfile", "m=video 0 RTP/AVP/TCP 96", ""},
        MediumLineCase{"NoPayloadType", "m=video 0 RTP/AVP", ""},
        MediumLineCase{"NoPort", "m=video RTP/AVP 96", ""}, MediumLineCase{"Empty", "m=", ""}),
    CaseName<MediumLineCase>);

TEST(SdpDescriptionTest, PayloadType127IsKeptButCannotBeNamed) {
    // 127 is still in the accepted range but has neither a static entry nor an rtpmap, so the
    // medium is kept and the parse reports incomplete.
    ParseResult r = Parse("v=0\r\nm=video 0 RTP/AVP 127\r\n");
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(r.description.media.size(), 1u);
    EXPECT_EQ(r.description.media[0].payloadType, 127);
}

struct RtpmapCase {
    std::string name;
    // Lines here end with bare LF, which the parser also accepts as line ends.
    std::string section;  // m= line and its attribute lines
    std::string medium;
};

void PrintTo(const RtpmapCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpRtpmapTest : public testing::TestWithParam<RtpmapCase> {};

TEST_P(SdpRtpmapTest, NamesTheCodec) {
    const RtpmapCase& c = GetParam();
    ParseResult r = Parse("v=0\r\n" + c.section);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(DescribeAll(r.description), std::vector<std::string>{c.medium});
}

// The name is upper-cased. An rtpmap for another payload type is ignored, and the last matching
// one wins even over the static table. A missing or zero rate falls back to 90000 for video, 8000
// for audio and application, 44100 for L16, and 90000 for MPA-ROBUST and X-MP3-DRAFT-00. A
// non-numeric rate makes "JPEG/abc" the whole name, and a rate past 32 bits saturates at
// 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Forms, SdpRtpmapTest,
    testing::Values(
        RtpmapCase{"LowerCaseNameUpperCased", "m=video 0 RTP/AVP 96\na=rtpmap:96 h264/90000",
                   "video RTP 0 96 H264/90000/1 "},
        RtpmapCase{"Channels", "m=audio 0 RTP/AVP 96\na=rtpmap:96 mpeg4-generic/16000/2",
                   "audio RTP 0 96 MPEG4-GENERIC/16000/2 "},
        RtpmapCase{"OtherPayloadTypeIgnored",
                   "m=audio 0 RTP/AVP 96\na=rtpmap:96 PCMA/16000\na=rtpmap:97 L16/44100/2",
                   "audio RTP 0 96 PCMA/16000/1 "},
        RtpmapCase{"OtherPayloadTypeDoesNotNameStaticType",
                   "m=audio 0 RTP/AVP 0\na=rtpmap:97 L16/44100/2", "audio RTP 0 0 PCMU/8000/1 "},
        RtpmapCase{"LaterLineReplaces",
                   "m=audio 0 RTP/AVP 96\na=rtpmap:96 L16/44100/2\na=rtpmap:96 PCMA/8000",
                   "audio RTP 0 96 PCMA/8000/1 "},
        RtpmapCase{"RtpmapOverridesStaticTable", "m=audio 0 RTP/AVP 0\na=rtpmap:0 PCMA/16000",
                   "audio RTP 0 0 PCMA/16000/1 "},
        RtpmapCase{"WhitespaceRuns", "m=video 0 RTP/AVP 96\na=rtpmap:  96 \t H264/90000",
                   "video RTP 0 96 H264/90000/1 "},
        RtpmapCase{"NoSpaceAfterPayloadType", "m=video 0 RTP/AVP 96\na=rtpmap:96H264/90000",
                   "video RTP 0 96 H264/90000/1 "},
        RtpmapCase{"TrailingSlash", "m=audio 0 RTP/AVP 96\na=rtpmap:96 PCMU/8000/",
                   "audio RTP 0 96 PCMU/8000/1 "},
        RtpmapCase{"NoRateInVideo", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264",
                   "video RTP 0 96 H264/90000/1 "},
        RtpmapCase{"NoRateInAudio", "m=audio 0 RTP/AVP 96\na=rtpmap:96 G726-32",
                   "audio RTP 0 96 G726-32/8000/1 "},
        RtpmapCase{"NoRateInApplication", "m=application 0 RTP/AVP 107\na=rtpmap:107 meta",
                   "application RTP 0 107 META/8000/1 "},
        RtpmapCase{"NoRateL16", "m=audio 0 RTP/AVP 96\na=rtpmap:96 L16",
                   "audio RTP 0 96 L16/44100/1 "},
        RtpmapCase{"NoRateMpaRobust", "m=audio 0 RTP/AVP 96\na=rtpmap:96 mpa-robust",
                   "audio RTP 0 96 MPA-ROBUST/90000/1 "},
        RtpmapCase{"NoRateMp3Draft", "m=audio 0 RTP/AVP 96\na=rtpmap:96 x-mp3-draft-00",
                   "audio RTP 0 96 X-MP3-DRAFT-00/90000/1 "},
        RtpmapCase{"ZeroRateUsesDefaultRule", "m=audio 0 RTP/AVP 96\na=rtpmap:96 PCMU/0",
                   "audio RTP 0 96 PCMU/8000/1 "},
        RtpmapCase{"NonNumericRateFallsBackToWholeWord",
                   "m=video 0 RTP/AVP 96\na=rtpmap:96 JPEG/abc",
                   "video RTP 0 96 JPEG/ABC/90000/1 "},
        RtpmapCase{"RateOverflowSaturates", "m=audio 0 RTP/AVP 96\na=rtpmap:96 PCMU/99999999999",
                   "audio RTP 0 96 PCMU/4294967295/1 "},
        RtpmapCase{"NameMissingIgnored", "m=audio 0 RTP/AVP 0\na=rtpmap:0\na=rtpmap:0 ",
                   "audio RTP 0 0 PCMU/8000/1 "},
        RtpmapCase{"StaticStereoL16", "m=audio 0 RTP/AVP 10", "audio RTP 0 10 L16/44100/2 "},
        RtpmapCase{"StaticMpa", "m=audio 0 RTP/AVP 14", "audio RTP 0 14 MPA/90000/1 "},
        RtpmapCase{"StaticG726", "m=audio 0 RTP/AVP 2", "audio RTP 0 2 G726-32/8000/1 "},
        RtpmapCase{"StaticDvi4At22050", "m=audio 0 RTP/AVP 17", "audio RTP 0 17 DVI4/22050/1 "},
        RtpmapCase{"StaticH263", "m=video 0 RTP/AVP 34", "video RTP 0 34 H263/90000/1 "}),
    CaseName<RtpmapCase>);

// Packs every field into one tuple so a single EXPECT_EQ catches any stray value. A field added to
// SdpFormatParameters must be added here too, or it goes unchecked.
auto FmtpFields(const SdpFormatParameters& f) {
    return std::make_tuple(f.auxiliaryDataSizeLength, f.constantDuration, f.constantSize, f.crc,
                           f.ctsDeltaLength, f.deInterleaveBufferSize, f.dtsDeltaLength,
                           f.indexDeltaLength, f.indexLength, f.interleaving, f.maxDisplacement,
                           f.objectType, f.octetAlign, f.profileLevelId, f.robustSorting,
                           f.sizeLength, f.streamStateIndication, f.streamType, f.cpresent,
                           f.randomAccessIndication, f.config, f.mode, f.spropParameterSets);
}

struct FmtpCase {
    std::string name;
    std::string lines;  // a=fmtp lines of a medium with payload type 96
    // Sets only the fields the case expects to differ from their defaults.
    std::function<void(SdpFormatParameters&)> expect;
};

void PrintTo(const FmtpCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpFmtpTest : public testing::TestWithParam<FmtpCase> {};

TEST_P(SdpFmtpTest, ReadsParameters) {
    const FmtpCase& c = GetParam();
    // The rtpmap gives the medium a codec name, so the parse completes and only the fmtp lines
    // vary.
    ParseResult r = Parse("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 X/90000\r\n" + c.lines);
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.description.media.size(), 1u);
    // Starts from defaults, so every field the case leaves alone must also stay at its default
    // after the parse.
    SdpFormatParameters expected;
    c.expect(expected);
    EXPECT_EQ(FmtpFields(r.description.media[0].fmtp), FmtpFields(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, SdpFmtpTest,
    testing::Values(
        FmtpCase{"H264",
                 "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;"
                 "sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==",
                 [](SdpFormatParameters& f) {
                     // 42e01f is read as hexadecimal; packetization-mode is not a stored field and
                     // is skipped.
                     f.profileLevelId = 0x42e01f;
                     f.spropParameterSets = "Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==";
                 }},
        FmtpCase{"SpropKeepsCaseConfigLowered",
                 "a=fmtp:96 sprop-parameter-sets=AbCd,EfGh;config=000001B0F5;MODE=AAC-hbr",
                 [](SdpFormatParameters& f) {
                     // sprop-parameter-sets keeps its case while config and mode are lowered; the
                     // name MODE matches regardless of case.
                     f.spropParameterSets = "AbCd,EfGh";
                     f.config = "000001b0f5";
                     f.mode = "aac-hbr";
                 }},
        FmtpCase{"Mp4vConfigLowered",
                 "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000"
                 "C48D8800F50A04169463000001B24C61766335382E3133342E313030",
                 [](SdpFormatParameters& f) {
                     // profile-level-id=1 is 1 in either base; the long config is stored only
                     // lowered, with no other change.
                     f.profileLevelId = 1;
                     f.config =
                         "000001b001000001b58913000001000000012000c48d8800f50a04169463000001b24c"
                         "61766335382e3133342e313030";
                 }},
        FmtpCase{"MixedCaseSpropName", "a=fmtp:96 Sprop-Parameter-Sets=Z0LA,aMuM",
                 [](SdpFormatParameters& f) { f.spropParameterSets = "Z0LA,aMuM"; }},
        FmtpCase{"AacWithSpacesAndMixedCaseNames",
                 "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1408; "
                 "SizeLength=13; IndexLength=3; IndexDeltaLength=3",
                 [](SdpFormatParameters& f) {
                     f.streamType = 5;
                     // profile-level-id=15 is hexadecimal, so it yields 0x15 rather than 15.
                     f.profileLevelId = 0x15;
                     f.mode = "aac-hbr";
                     f.config = "1408";
                     f.sizeLength = 13;
                     f.indexLength = 3;
                     f.indexDeltaLength = 3;
                 }},
        FmtpCase{"EveryNumericName",
                 "a=fmtp:96 auxiliarydatasizelength=1;constantduration=2;constantsize=3;crc=4;"
                 "ctsdeltalength=5;de-interleavebuffersize=6;dtsdeltalength=7;"
                 "indexdeltalength=8;indexlength=9;interleaving=10;maxdisplacement=11;"
                 "objecttype=12;octet-align=13;profile-level-id=0x1f;robust-sorting=15;"
                 "sizelength=16;streamstateindication=17;streamtype=18;cpresent=19;"
                 "randomaccessindication=20",
                 [](SdpFormatParameters& f) {
                     f.auxiliaryDataSizeLength = 1;
                     f.constantDuration = 2;
                     f.constantSize = 3;
                     f.crc = 4;
                     f.ctsDeltaLength = 5;
                     f.deInterleaveBufferSize = 6;
                     f.dtsDeltaLength = 7;
                     f.indexDeltaLength = 8;
                     f.indexLength = 9;
                     f.interleaving = 10;
                     f.maxDisplacement = 11;
                     f.objectType = 12;
                     f.octetAlign = 13;
                     // profile-level-id also accepts a 0x prefix.
                     f.profileLevelId = 0x1f;
                     f.robustSorting = 15;
                     f.sizeLength = 16;
                     f.streamStateIndication = 17;
                     f.streamType = 18;
                     // cpresent and randomaccessindication store 1 for any non-zero value, here 19
                     // and 20.
                     f.cpresent = 1;
                     f.randomAccessIndication = 1;
                 }},
        FmtpCase{"BareFlags",
                 "a=fmtp:96 octet-align;CRC; cpresent;robust-sorting;randomaccessindication",
                 [](SdpFormatParameters& f) {
                     // A name without "=" sets 1 only for octet-align, crc, cpresent,
                     // robust-sorting and randomaccessindication, matched regardless of case. The
                     // next cases show that explicit zeros stay 0 and that other bare names, such
                     // as interleaving, are ignored.
                     f.octetAlign = 1;
                     f.crc = 1;
                     f.cpresent = 1;
                     f.robustSorting = 1;
                     f.randomAccessIndication = 1;
                 }},
        FmtpCase{"FlagsStoredAsZeroOrOne", "a=fmtp:96 cpresent=0;randomaccessindication=0",
                 [](SdpFormatParameters&) {}},
        FmtpCase{"UnknownBareNamesIgnored", "a=fmtp:96 octet;aligned;crc2;interleaving",
                 [](SdpFormatParameters&) {}},
        FmtpCase{"SpacesAroundEquals", "a=fmtp:96 ;;sizelength = 13;;;;indexlength =3;",
                 [](SdpFormatParameters& f) {
                     // Empty entries between semicolons are skipped, and spaces are allowed around
                     // "=".
                     f.sizeLength = 13;
                     f.indexLength = 3;
                 }},
        FmtpCase{"ValueEndsAtSpaceOrTab",
                 "a=fmtp:96 config=ab cd;mode=x\ty;sprop-parameter-sets=Q w",
                 [](SdpFormatParameters& f) {
                     // A value ends at the first space or tab, and the rest of the entry is
                     // dropped.
                     f.config = "ab";
                     f.mode = "x";
                     f.spropParameterSets = "Q";
                 }},
        FmtpCase{"EmptyValuesIgnored", "a=fmtp:96 config=;mode=;sprop-parameter-sets=;sizelength=",
                 [](SdpFormatParameters&) {}},
        FmtpCase{"PayloadTypeNotCompared", "a=fmtp:97 config=AB",
                 [](SdpFormatParameters& f) { f.config = "ab"; }},
        FmtpCase{"LaterLinesAndValuesReplace",
                 "a=fmtp:96 config=aa;sizelength=1\r\na=fmtp:96 config=bb;sizelength=2",
                 [](SdpFormatParameters& f) {
                     // Each fmtp line overwrites the values set by earlier ones. The preceding
                     // case shows that the payload type after "fmtp:" is not checked, so a line
                     // for 97 still applies.
                     f.config = "bb";
                     f.sizeLength = 2;
                 }},
        FmtpCase{"OverflowSaturates", "a=fmtp:96 sizelength=99999999999;profile-level-id=fffffffff",
                 [](SdpFormatParameters& f) {
                     // Both a decimal value past 32 bits and a nine-digit hexadecimal value
                     // saturate at the uint32_t maximum.
                     f.sizeLength = std::numeric_limits<uint32_t>::max();
                     f.profileLevelId = std::numeric_limits<uint32_t>::max();
                 }},
        FmtpCase{"NoParameters", "a=fmtp:96\r\na=fmtp:96 ;;;", [](SdpFormatParameters&) {}}),
    CaseName<FmtpCase>);

struct PictureCase {
    std::string name;
    std::string lines;
    // Chooses the pictureSizeLines option for the parse; x-dimensions and the frame-rate lines are
    // read either way.
    bool pictureSizeLines;
    uint16_t width;
    uint16_t height;
    uint32_t frameRate;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpPictureTest : public testing::TestWithParam<PictureCase> {};

TEST_P(SdpPictureTest, ReadsSizeAndFrameRate) {
    const PictureCase& c = GetParam();
    ParseResult r = Parse("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" + c.lines,
                          SdpParseOptions{.pictureSizeLines = c.pictureSizeLines});
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.description.media.size(), 1u);
    const SdpMedium& m = r.description.media[0];
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    EXPECT_EQ(m.frameRate, c.frameRate);
}

// x-dimensions allows spaces, and values outside 0..65535 are ignored. In cliprect, the third and
// fourth numbers give the size, with the larger taken as width, so 480,640 yields 640x480; a size
// line read later replaces an earlier one. The frame rate is truncated toward zero (29.97 gives
// 29), and negative, huge or nan values leave the earlier 12 in place.
INSTANTIATE_TEST_SUITE_P(
    Lines, SdpPictureTest,
    testing::Values(
        PictureCase{"Dimensions", "a=x-dimensions:640,480", false, 640, 480, 0},
        PictureCase{"DimensionsWithOption", "a=x-dimensions: 640, 480", true, 640, 480, 0},
        PictureCase{"DimensionsOutOfRange", "a=x-dimensions:-1,480\na=x-dimensions:70000,480",
                    false, 0, 0, 0},
        PictureCase{"FramesizeNeedsOption", "a=framesize:96 704-576", false, 0, 0, 0},
        PictureCase{"Framesize", "a=framesize:96 704-576", true, 704, 576, 0},
        PictureCase{"CliprectNeedsOption", "a=cliprect:0,0,480,640", false, 0, 0, 0},
        PictureCase{"CliprectTakesLargerAsWidth", "a=cliprect:0,0,480,640", true, 640, 480, 0},
        PictureCase{"CliprectAlreadyOrdered", "a=cliprect:0,0,1280,720", true, 1280, 720, 0},
        PictureCase{"CliprectIncomplete", "a=cliprect:0,0,480", true, 0, 0, 0},
        PictureCase{"LaterLineReplaces", "a=x-dimensions:320,240\na=cliprect:0,0,480,640", true,
                    640, 480, 0},
        PictureCase{"FrameRateTruncated", "a=framerate:29.97", false, 0, 0, 29},
        PictureCase{"FrameRateWithSpace", "a=framerate: 25", false, 0, 0, 25},
        PictureCase{"XFrameRate", "a=x-framerate: 15", false, 0, 0, 15},
        PictureCase{"FrameRateOutOfRangeIgnored",
                    "a=framerate:12\na=framerate:-5\na=framerate:1e20\na=framerate:nan\n"
                    "a=x-framerate:-3",
                    false, 0, 0, 12}),
    CaseName<PictureCase>);

TEST(SdpDescriptionTest, SizeLinesAreNotReadAtSessionLevel) {
    // Size lines before the first m= line have no medium to go to and are not stored anywhere,
    // even with the option on.
    ParseResult r = Parse(
        "v=0\r\na=x-dimensions:640,480\r\na=cliprect:0,0,480,640\r\n"
        "m=video 0 RTP/AVP 26\r\n",
        SdpParseOptions{.pictureSizeLines = true});
    ASSERT_EQ(r.description.media.size(), 1u);
    EXPECT_EQ(r.description.media[0].width, 0);
}

struct LineCase {
    std::string name;
    std::string text;
    bool complete;
    std::vector<std::string> media;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class SdpLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(SdpLineTest, WalksLines) {
    const LineCase& c = GetParam();
    ParseResult r = Parse(c.text);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_EQ(DescribeAll(r.description), c.media);
    // No case here has an unnamable codec, so no trace is expected even when the parse fails.
    EXPECT_TRUE(r.traces.empty());
}

// Static payload type 26, named from the table with rate 90000 and control "a".
const std::string kJpegA = "video RTP 0 26 JPEG/90000/1 a";

// CR, LF and CRLF each end a line, and blank lines are skipped. A NUL ends the text, so the junk
// after it is never read. A line must start with a lower-case letter followed by "="; "V=0", a
// leading space, "a:x" or a lone "z" stop the parse, while "x=" alone is valid and ignored. An
// invalid line inside a dropped section still stops the parse.
INSTANTIATE_TEST_SUITE_P(
    Endings, SdpLineTest,
    testing::Values(
        LineCase{"Crlf", "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:a\r\n", true, {kJpegA}},
        LineCase{"BareLf", "v=0\nm=video 0 RTP/AVP 26\na=control:a\n", true, {kJpegA}},
        LineCase{"BareCr", "v=0\rm=video 0 RTP/AVP 26\ra=control:a\r", true, {kJpegA}},
        LineCase{"BlankLines",
                 "\r\n\nv=0\r\n\r\n\nm=video 0 RTP/AVP 26\n\n\r\ra=control:a\n\n",
                 true,
                 {kJpegA}},
        LineCase{"NoFinalNewline", "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:a", true, {kJpegA}},
        LineCase{"Empty", "", true, {}}, LineCase{"OnlyNewlines", "\r\n\r\n", true, {}},
        LineCase{"TrailingNulEndsText",
                 "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:a\r\n\0junk\r\n"s,
                 true,
                 {kJpegA}},
        LineCase{"UpperCaseType", "V=0\r\nm=video 0 RTP/AVP 26\r\n", false, {}},
        LineCase{"LeadingSpace", "v=0\r\n a=x\r\nm=video 0 RTP/AVP 26\r\n", false, {}},
        LineCase{"NoEquals", "v=0\r\na:x\r\nm=video 0 RTP/AVP 26\r\n", false, {}},
        LineCase{"OneCharacter",
                 "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:a\r\nz",
                 false,
                 {"video RTP 0 26 /0/1 a"}},
        LineCase{"EqualsOnlyIsValid",
                 "v=0\r\nx=\r\nm=video 0 RTP/AVP 26\r\na=control:a\r\n",
                 true,
                 {kJpegA}},
        // The medium being read stays as it stood: no static lookup, no default rate.
        LineCase{"InvalidLineKeepsEarlierMedia",
                 "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:a\r\nm=audio 0 RTP/AVP 0\r\n"
                 "a=control:b\r\n<html>\r\nm=audio 0 RTP/AVP 8\r\n",
                 false,
                 {kJpegA, "audio RTP 0 0 /0/1 b"}},
        LineCase{"InvalidLineInDroppedSection",
                 "v=0\r\nm=video 0 RTP/SAVP 26\r\nbad\r\nm=audio 0 RTP/AVP 0\r\n",
                 false,
                 {}}),
    CaseName<LineCase>);

TEST(SdpDescriptionTest, AppendsToMediaAlreadyRead) {
    // One description across two calls checks that media are appended rather than cleared.
    SdpDescription d;
    ASSERT_TRUE(ParseSdp("v=0\r\nm=video 0 RTP/AVP 26\r\na=control:a\r\n", d));
    // The second call's session lines may update session fields, but its medium lands after the
    // first one.
    ASSERT_TRUE(ParseSdp("v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:b\r\n", d));
    EXPECT_EQ(DescribeAll(d), (std::vector<std::string>{kJpegA, "audio RTP 0 0 PCMU/8000/1 b"}));
}

}  // namespace
}  // namespace streaming
