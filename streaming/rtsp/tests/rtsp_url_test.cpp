#include "rtsp/rtsp_url.h"

#include <gtest/gtest.h>

#include <string_view>

namespace streaming {
namespace {

TEST(RtspUrl, SessionUrl) {
    EXPECT_EQ(MakeRtspUrl("10.0.0.5", 554, "live.sdp"), "rtsp://10.0.0.5:554/live.sdp");
    EXPECT_EQ(MakeRtspUrl("cam", 8554, ""), "rtsp://cam:8554/");
}

TEST(RtspUrl, SetupUrlJoins) {
    struct Case {
        const char* url;
        const char* control;
        const char* expected;
    };
    const Case cases[] = {
        {"rtsp://h/cam/", "track1", "rtsp://h/cam/track1"},
        {"rtsp://h/cam", "track1", "rtsp://h/cam/track1"},
        {"rtsp://h/cam", "/track1", "rtsp://h/cam/track1"},
        {"rtsp://h/cam/", "/track1", "rtsp://h/cam//track1"},
        {"rtsp://h/cam", "rtsp://other:554/x/track2", "rtsp://other:554/x/track2"},
        {"rtsp://h/cam", "stream=0", "rtsp://h/cam/stream=0"},
        {"rtsp://h/cam", "a/b:c", "rtsp://h/cam/a/b:c"},  // ':' after '/': relative
        {"rtsp://h/cam", "", "rtsp://h/cam/"},
        {"", "track1", "/track1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinSetupUrl(c.url, c.control), c.expected) << c.url << " + " << c.control;
    }
}

TEST(RtspUrl, OutsideTextCannotBreakARequestLine) {
    struct Case {
        std::string_view text;
        bool refused;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"a\r\nb", true},
        {"a\0b"sv, true},
        {"cam\tx", true},
        {"cam\x7f", true},
        // escapes a decoding server turns into control characters, hex digits in any case
        {"cam%0D%0AX-Injected", true},
        {"cam%0a", true},
        {"cam%0d", true},
        {"%00", true},
        {"x%1F", true},
        {"x%1f", true},
        {"x%7F", true},
        {"x%7f", true},
        {"%%0A", true},
        {"a%09b", true},
        // ordinary escapes, and '%' that starts no escape
        {"live.sdp?x=1", false},
        {"my%20cam%2Fstream", false},
        {"%20", false},
        {"x%7E%80%FF", false},
        {"%250A", false},  // decodes to the text "%0A", not to a line break
        {"100%", false},
        {"%0", false},
        {"%G0A", false},
        {"%0G", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasLineBreak(c.text), c.refused) << '"' << c.text << '"';
    }
    EXPECT_EQ(EscapeForRequestLine("my cam/\x01\xff%20"), "my%20cam/%01%FF%20");
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

TEST(RtspUrl, BaseAndAggregateUrlsAreAbsolute) {
    const std::string request = "rtsp://127.0.0.1:8554/live";
    struct Case {
        std::string base;
        std::string control;
        std::string absoluteBase;
        std::string aggregate;
    };
    const Case cases[] = {
        {"rtsp://cam/a/", "", "rtsp://cam/a/", "rtsp://cam/a/"},
        {"rtsp://cam/a/", "*", "rtsp://cam/a/", "rtsp://cam/a/"},
        {"rtsp://cam/a/", "agg", "rtsp://cam/a/", "rtsp://cam/a/agg"},
        {"rtsp://cam/a", "agg", "rtsp://cam/a", "rtsp://cam/a/agg"},
        {"rtsp://cam/a/", "rtsp://other/x?y=1", "rtsp://cam/a/", "rtsp://other/x?y=1"},
        {"192.168.1.10:554/stream0/", "", "rtsp://192.168.1.10:554/stream0/",
         "rtsp://192.168.1.10:554/stream0/"},
        {"/stream0/", "", "rtsp://127.0.0.1:8554/stream0/", "rtsp://127.0.0.1:8554/stream0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.control);
        const std::string base = AbsoluteBaseUrl(c.base, request);
        EXPECT_EQ(base, c.absoluteBase);
        EXPECT_EQ(AggregateUrl(base, c.control), c.aggregate);
    }
}

}  // namespace
}  // namespace streaming
