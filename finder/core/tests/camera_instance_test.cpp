/*
 * Tests the camera worker's reply handling without any network. The text judges of the HTTP upload
 * (JudgeUploadReply, UploadReplyComplete, JudgeStatePage) are checked against tables of raw
 * replies. The reader's HandleReply gets datagrams built by hand, with the worker's state set and
 * its countdown armed directly, and each case checks the next state, error and port. CountdownTick
 * stands in for the reader's idle seconds, so each case can tell whether a reply ended the wait.
 * The last tests run the real reader thread and check FileUpdateStart's guard.
 */
#include "finder/core/camera_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "testing/loopback_camera.h"

namespace finder {
namespace {

// With newer false only the first line's status counts and the body is ignored, so "status = 500"
// still passes. With newer true the reply also needs an HTTP/1.1 200 first line and a body line of
// exactly "status = 200". The shown text starts at "status", so "<b>status = 200 OK</b>" passes as
// "status = 200 OK</b>". A failed first line is shown itself.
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

// In the older mode a reply is complete once its first line ends ("HTTP/1.1 200 OK\r"). In the
// newer mode a 200 reply waits for its status line's newline, while a non-200 first line decides
// at once. A 2047-byte reply with no line break also counts as complete, so it gets judged anyway.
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

// The page's verdict is -1 until a marker appears, 0 for "Download OK" and 1 for "Download
// Failure". The later marker wins, so "Download OK\nDownload Failure\n" gives 1, and within one
// line a later "Failure" also wins.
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

// Each field is written only when the length reaches it, so a short length gives a cut datagram
// whose remaining bytes are zero. The port goes big-endian into bytes 30 and 31; 8080 becomes
// 0x1F, 0x90.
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

// The countdown is armed for 5 ticks and then ticked 5 times. A reply that ended the wait disarms
// it, so stillWaiting marks replies the worker ignored, and "blocks accepted", which leaves the
// countdown for the write step. The ready reply is taken only at exactly 32 bytes; 31 or 33 bytes
// are refused like any failure.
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
        // The camera's own network change: accepted, it waits for the confirming find reply.
        {"change accepted", 4, Reply(0xF2, 2, 0xA2, 1, 30), 6, 0, 0, false},
        {"change refused: unknown", 4, Reply(0xF2, 2, 0xA2, 2, 30), 1, 1, 0, false},
        {"change refused: permission", 4, Reply(0xF2, 2, 0xA2, 3, 30), 1, 2, 0, false},
        {"change refused: address", 4, Reply(0xF2, 2, 0xA2, 4, 30), 1, 3, 0, false},
        {"change refused: web port", 4, Reply(0xF2, 2, 0xA2, 5, 30), 1, 1, 0, false},
        {"change reply of another kind", 4, Reply(0xF2, 2, 0xA4, 1, 30), 1, 1, 0, false},
        {"change reply out of turn", 20, Reply(0xF2, 2, 0xA2, 1, 30), 20, 0, 0, true},
        // The UDP update steps.
        {"start accepted", 9, Reply(0xF3, 3, 0xA3, 1, 30), 10, 0, 0, false},
        {"start: receiving failed", 9, Reply(0xF3, 3, 0xA3, 2, 30), 1, 4, 0, false},
        {"start: updating failed", 9, Reply(0xF3, 3, 0xA3, 3, 30), 1, 5, 0, false},
        {"start: permission", 9, Reply(0xF3, 3, 0xA3, 4, 30), 1, 2, 0, false},
        {"start: another result", 9, Reply(0xF3, 3, 0xA3, 5, 30), 1, 0, 0, false},
        // The write step's wait follows; until then the countdown runs on.
        {"blocks accepted", 11, Reply(0xF3, 4, 0xA3, 1, 30), 12, 0, 0, true},
        {"blocks: receiving failed", 11, Reply(0xF3, 4, 0xA3, 2, 30), 1, 4, 0, false},
        {"blocks: permission", 11, Reply(0xF3, 4, 0xA3, 4, 30), 1, 2, 0, false},
        {"blocks lost", 11, Reply(0xF3, 4, 0xA3, 5, 30), 1, 6, 0, false},
        {"write accepted", 13, Reply(0xF3, 5, 0xA3, 1, 30), 14, 0, 0, false},
        {"write: updating failed", 13, Reply(0xF3, 5, 0xA3, 3, 30), 1, 5, 0, false},
        {"write: result 5 is no lost block", 13, Reply(0xF3, 5, 0xA3, 5, 30), 1, 0, 0, false},
        {"start reply while blocks go out", 11, Reply(0xF3, 3, 0xA3, 1, 30), 11, 0, 0, true},
        {"write reply after the start", 9, Reply(0xF3, 5, 0xA3, 1, 30), 9, 0, 0, true},
        {"step reply of another kind", 9, Reply(0xF3, 3, 0xA4, 1, 30), 9, 0, 0, true},
    };
    for (const Case& c : cases) {
        CCameraInstance camera;
        camera.m_nState = c.state;
        camera.ArmTimeout(5);
        camera.HandleReply(c.datagram);
        EXPECT_EQ(camera.m_nState.load(), c.nextState) << c.name;
        EXPECT_EQ(camera.m_nError.load(), c.error) << c.name;
        // The port is set only by a ready reply accepted in its turn, from bytes 30 and 31. A
        // ready reply out of turn leaves it 0.
        EXPECT_EQ(camera.m_nPort.load(), c.port) << c.name;
        // A disarmed countdown never times out.
        for (int i = 0; i < 5; ++i)
            camera.CountdownTick();
        // A timeout after the five ticks is the only sign the countdown was still armed.
        EXPECT_EQ(camera.m_nState.load() == kStateTimeout, c.stillWaiting) << c.name;
    }
}

// The confirming find reply of the camera's own network change, against what was asked.
TEST(CameraInstanceReaderTest, ConfirmationComparesWhatTheCameraReports) {
    using testing_support::FindReplyBytes;
    using testing_support::FindReplyFields;
    // The worker asked for a static .31. In these cases byte 119 of 1 goes with Static and 2 with
    // Dynamic, and the reply reports the MAC in lower case against the worker's upper case.
    const FindReplyFields asked{.mac = "00:1a:2b:00:00:0a",
                                .ip = "198.51.100.31",
                                .mask = "255.255.255.0",
                                .gateway = "198.51.100.1",
                                .byte119 = 1};
    FindReplyFields otherIp = asked;
    otherIp.ip = "198.51.100.32";
    FindReplyFields dynamic = asked;
    dynamic.byte119 = 2;
    dynamic.ip = "198.51.100.77";
    FindReplyFields unknownMode = asked;
    unknownMode.byte119 = 3;
    FindReplyFields modeNotReported = dynamic;
    modeNotReported.byte118 = 1;
    modeNotReported.byte119 = 0;
    struct Case {
        const char* name;
        const char* newMode;
        std::vector<uint8_t> reply;
        int state;
        int error;
        const char* address;  // the camera's address afterwards
    } cases[] = {
        {"static as asked", "Static", FindReplyBytes(asked), 7, 0, "198.51.100.31"},
        {"mode compared without case", "STATIC", FindReplyBytes(asked), 7, 0, "198.51.100.31"},
        {"another address", "Static", FindReplyBytes(otherIp), 1, 0, "198.51.100.11"},
        {"dynamic where static was asked", "Static", FindReplyBytes(dynamic), 1, 0,
         "198.51.100.11"},
        {"dynamic takes the address it reports", "Dynamic", FindReplyBytes(dynamic), 7, 0,
         "198.51.100.77"},
        {"unknown mode", "Static", FindReplyBytes(unknownMode), 1, 0, "198.51.100.11"},
        {"byte 118 skips the mode", "Static", FindReplyBytes(modeNotReported), 7, 0,
         "198.51.100.77"},
        {"one byte short", "Static", FindReplyBytes(asked, 123), 1, 1, "198.51.100.11"},
    };
    // A reply that matches moves the worker to state 7 and takes the reported address; a mismatch
    // leaves the old .11. With byte 118 set neither mode nor address is compared, so the reply at
    // .77 passes and its address is taken. A reply one byte short is refused with an error set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCameraInstance camera;
        camera.m_strMacAddress = "00:1A:2B:00:00:0A";
        camera.m_strIPAddress = "198.51.100.11";
        camera.m_strNewIPAddress = "198.51.100.31";
        camera.m_strNewSubnetMask = "255.255.255.0";
        camera.m_strNewGateway = "198.51.100.1";
        camera.m_strNewIPMode = c.newMode;
        camera.m_nState = kStateConfirming;
        camera.ArmTimeout(1);
        camera.HandleReply(c.reply);
        EXPECT_EQ(camera.m_nState.load(), c.state);
        EXPECT_EQ(camera.m_nError.load(), c.error);
        EXPECT_EQ(camera.m_strIPAddress, c.address);
        camera.CountdownTick();
        EXPECT_NE(camera.m_nState.load(), kStateTimeout) << "the reply disarms the countdown";
    }
}

// Accepted, the change is confirmed by a find request for this camera only, with 30 idle
// seconds for its reply.
TEST(CameraInstanceReaderTest, AcceptedChangeAsksForTheCamerasFindReply) {
    CCameraInstance camera;
    camera.m_strMacAddress = "00:1A:2B:00:00:0A";
    std::vector<std::vector<uint8_t>> sent;
    camera.m_broadcast = [&](std::span<const uint8_t> d) {
        sent.emplace_back(d.begin(), d.end());
        return true;
    };
    camera.m_nState = kStateChangeSent;
    camera.ArmTimeout(11);
    camera.HandleReply(Reply(0xF2, 2, 0xA2, 1, 30));
    EXPECT_EQ(camera.m_nState.load(), kStateConfirming);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], *discovery::FindRequest{"00:1A:2B:00:00:0A"}.Build());
    // The 11 ticks armed for the change are replaced on acceptance. Twenty-nine ticks still leave
    // the worker confirming, and the thirtieth times it out.
    for (int i = 0; i < 29; ++i)
        camera.CountdownTick();
    EXPECT_EQ(camera.m_nState.load(), kStateConfirming);
    camera.CountdownTick();
    EXPECT_EQ(camera.m_nState.load(), kStateTimeout);
}

// start() runs the reader thread and refuses a second start with -1. With a one-tick countdown and
// no reply, the thread's own idle counting must reach timeout within 500 × 10 ms; stop() then
// joins it.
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

// FileUpdateStart refuses in every state listed here and leaves the state unchanged. Even in the
// ready state a port of 0 refuses, and FileUpdateStop with nothing started returns -1.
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
