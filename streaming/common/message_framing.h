#pragma once
// Where a text message (an RTSP or HTTP header block and its body) ends in the bytes received so
// far. Pure: bytes in, a boundary or "need more" out, so the framing is tested and fuzzed without
// a socket.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace streaming {

struct MessageFrame {
    enum class Status {
        kNeedMore,  // no blank line yet
        kComplete,  // headerSize and bodySize are known
        kTooLong,   // the header outgrew its limit, or the body the caller's: out of step
    };
    Status status = Status::kNeedMore;
    size_t headerSize = 0;  // up to and including the blank line
    // Content-Length; none when the header has none (or it is not a number: as none).
    std::optional<size_t> bodySize;
};

// The header block ends at the first blank line ("\r\n\r\n" or "\n\n").
MessageFrame FrameMessage(std::span<const uint8_t> bytes, size_t headerLimit, size_t bodyLimit);

// The end of a header block in text: the size through its blank line, or none.
std::optional<size_t> HeaderBlockEnd(std::string_view text);

}  // namespace streaming
