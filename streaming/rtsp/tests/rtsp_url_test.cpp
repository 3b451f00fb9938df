#include "rtsp/rtsp_url.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(HasLineBreak("a\r\nb"));
    EXPECT_TRUE(HasLineBreak(std::string_view("a\0b", 3)));
    EXPECT_FALSE(HasLineBreak("live.sdp?x=1"));
    EXPECT_EQ(EscapeForRequestLine("my cam/\x01\xff%20"), "my%20cam/%01%FF%20");
}

}  // namespace
}  // namespace streaming
