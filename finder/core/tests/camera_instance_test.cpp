#include "core/camera_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace finder {
namespace {

TEST(UploadReplyTest, VerdictTable) {
    struct Case {
        const char* reply;
        bool newer;
        bool passed;
        const char* text;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", false, true, ""},
        {"HTTP/1.1 200 OK\r\n\r\nstatus = 500\r\n", false, true, ""},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", false, false, "HTTP/1.1 401 Unauthorized"},
        {"HTTP/1.1 200 OK\r\n\r\n<b>status = 200 OK</b>\r\n", true, true, "status = 200 OK</b>"},
        {"HTTP/1.1 200 OK\r\n\r\nstatus=200\r\n", true, false, "status=200"},
        {"HTTP/1.1 200 OK\r\n\r\nstatus = 500\r\n", true, false, "status = 500"},
        {"HTTP/1.1 200 OK\r\n\r\nnothing\r\n", true, false, ""},
        {"HTTP/1.0 200 OK\r\n\r\nstatus = 200 OK\r\n", true, false, "HTTP/1.0 200 OK"},
        // The first line is shown cut at 32 bytes.
        {"HTTP/1.1 500 A very long reason phrase here\r\n", true, false,
         "HTTP/1.1 500 A very long reason "},
    };
    for (const Case& c : cases) {
        UploadVerdict v = JudgeUploadReply(c.reply, c.newer);
        EXPECT_EQ(v.passed, c.passed) << c.reply;
        EXPECT_EQ(v.text, c.text) << c.reply;
    }
}

TEST(UploadReplyTest, WaitsForTheLineThatDecides) {
    struct Case {
        std::string reply;
        bool newer;
        bool complete;
    } cases[] = {
        {"HTTP/1.1 2", false, false},
        {"HTTP/1.1 200 OK\r", false, true},
        // A reply split before its status line must not be judged on its first segment.
        {"HTTP/1.1 200 OK\r\n\r\nstat", true, false},
        {"HTTP/1.1 200 OK\r\n\r\nstatus = 200 OK", true, false},
        {"HTTP/1.1 200 OK\r\n\r\nstatus = 200 OK\n", true, true},
        {"HTTP/1.1 404 Not Found\r\n", true, true},
        {std::string(2047, 'x'), true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UploadReplyComplete(c.reply, c.newer), c.complete) << c.reply;
}

TEST(UploadReplyTest, StatePageLastLineWins) {
    struct Case {
        const char* page;
        int verdict;
    } cases[] = {
        {"", -1},
        {"Downloading...\r\n", -1},
        {"x Download OK\r\n", 0},
        {"Download Failure", 1},
        {"Download OK\nDownload Failure\n", 1},
        {"Download Failure\nDownload OK\n", 0},
        {"Download OK Download Failure\n", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeStatePage(c.page), c.verdict) << c.page;
}

std::vector<uint8_t> Reply(uint8_t command, uint8_t sub, uint8_t kind, uint8_t result,
                           size_t length, uint8_t b6 = 0, uint8_t b7 = 0, uint16_t port = 0) {
    std::vector<uint8_t> d(length, 0);
    if (length > 1)
        d[0] = 0x82, d[1] = 2;
    if (length > 3)
        d[2] = command, d[3] = sub;
    if (length > 7)
        d[6] = b6, d[7] = b7;
    if (length > 9)
        d[8] = kind, d[9] = result;
    if (length > 31)
        d[30] = static_cast<uint8_t>(port >> 8), d[31] = static_cast<uint8_t>(port);
    return d;
}

TEST(CameraInstanceReaderTest, ReplyAndStateGiveTheNextState) {
    struct Case {
        const char* name;
        int state;
        std::vector<uint8_t> datagram;
        int nextState;
        int error;
        uint16_t port;
        bool stillWaiting;
    } cases[] = {
        {"reboot accepted", 16, Reply(0xF4, 7, 0xA4, 1, 30), 17, 0, 0, false},
        {"reboot refused", 16, Reply(0xF4, 7, 0xA4, 4, 30), 1, 2, 0, false},
        {"reboot other result", 16, Reply(0xF4, 7, 0xA4, 2, 30), 1, 0, 0, false},
        {"reboot reply out of turn", 20, Reply(0xF4, 7, 0xA4, 1, 30), 20, 0, 0, true},
        {"boot hello mid-upload", 23, Reply(0xF5, 9, 0xA5, 0, 30), 19, 0, 0, false},
        {"boot command without kind", 18, Reply(0xF5, 1, 0x00, 0, 30), 18, 0, 0, true},
        {"ready", 0, Reply(0xF3, 1, 0xA3, 1, 32, 0, 0, 8080), 20, 0, 8080, false},
        {"ready 31 bytes", 0, Reply(0xF3, 1, 0xA3, 1, 31), 1, 0, 0, false},
        {"ready 33 bytes", 0, Reply(0xF3, 1, 0xA3, 1, 33), 1, 0, 0, false},
        {"version refused", 0, Reply(0xF3, 1, 0xA3, 1, 32, 1, 1), 1, 7, 0, false},
        {"ready refused", 0, Reply(0xF3, 1, 0xA3, 4, 32), 1, 2, 0, false},
        {"ready out of turn", 16, Reply(0xF3, 1, 0xA3, 1, 32, 0, 0, 80), 16, 0, 0, true},
        // Bytes past a short datagram are zero, not left from an earlier one.
        {"short reboot reply", 16, Reply(0xF4, 7, 0xA4, 1, 4), 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        CCameraInstance camera;
        camera.m_nState = c.state;
        camera.ArmTimeout(5);
        camera.HandleReply(c.datagram);
        EXPECT_EQ(camera.m_nState.load(), c.nextState) << c.name;
        EXPECT_EQ(camera.m_nError.load(), c.error) << c.name;
        EXPECT_EQ(camera.m_nPort.load(), c.port) << c.name;
        // A disarmed countdown never times out.
        for (int i = 0; i < 5; ++i)
            camera.CountdownTick();
        EXPECT_EQ(camera.m_nState.load() == kStateTimeout, c.stillWaiting) << c.name;
    }
}

TEST(CameraInstanceReaderTest, ReaderCountsIdleSecondsThroughItsQueue) {
    CCameraInstance camera;
    camera.m_nState = kStateRebootSent;
    camera.ArmTimeout(1);
    ASSERT_EQ(camera.start(), 0);
    EXPECT_EQ(camera.start(), -1);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && camera.m_nState.load() != kStateTimeout; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return camera.m_nState.load() == kStateTimeout;
    }());
    EXPECT_EQ(camera.stop(), 0);
}

TEST(CameraInstanceTest, UpdateStartsOnlyWhenReady) {
    CCameraInstance camera;
    camera.m_nUpdateMethod = 2;
    camera.m_nPort = 80;
    for (int state : {0, 1, 19, 21, 25}) {
        camera.m_nState = state;
        EXPECT_EQ(camera.FileUpdateStart(), -1) << state;
        EXPECT_EQ(camera.m_nState.load(), state);
    }
    camera.m_nState = kStateReady;
    camera.m_nPort = 0;
    EXPECT_EQ(camera.FileUpdateStart(), -1);
    EXPECT_EQ(camera.FileUpdateStop(), -1);
}

}  // namespace
}  // namespace finder
