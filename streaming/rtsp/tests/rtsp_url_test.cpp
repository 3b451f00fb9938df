#include "streaming/rtsp/rtsp_url.h"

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
