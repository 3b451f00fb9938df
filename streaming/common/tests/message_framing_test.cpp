#include "streaming/common/message_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace streaming {
namespace {

TEST(MessageFraming, HeaderEndAndBodyLength) {
    using Status = MessageFrame::Status;
    struct Case {
        const char* name;
        std::string text;
        Status status;
        size_t headerSize;
        std::optional<size_t> bodySize;
    };
    const std::vector<Case> cases = {
        {"with a body", "RTSP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nv=0", Status::kComplete, 39,
         12},
        {"no length", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", Status::kComplete, 25, std::nullopt},
        {"bare line feeds, any case", "HTTP/1.0 200 OK\ncontent-LENGTH:3\n\nabc", Status::kComplete,
         34, 3},
        {"negative length is none", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n",
         Status::kComplete, 39, std::nullopt},
        {"length beyond the limit", "RTSP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n",
         Status::kTooLong, 0, std::nullopt},
        {"absurd length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         Status::kTooLong, 0, std::nullopt},
        {"unfinished", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", Status::kNeedMore, 0, std::nullopt},
        {"header beyond the limit", std::string(300, 'x'), Status::kTooLong, 0, std::nullopt},
        {"length in a value is not the header", "RTSP/1.0 200 OK\r\nX: Content-Length: 9\r\n\r\n",
         Status::kComplete, 41, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
        const MessageFrame frame = FrameMessage(bytes, 256, 65536);
        EXPECT_EQ(frame.status, c.status);
        if (c.status == Status::kComplete) {
            EXPECT_EQ(frame.headerSize, c.headerSize);
            EXPECT_EQ(frame.bodySize, c.bodySize);
        }
    }
}

}  // namespace
}  // namespace streaming
