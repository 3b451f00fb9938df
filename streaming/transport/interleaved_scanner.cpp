/*
 * Classifies the front of a connection's bytes as a '$' frame, a whole RTSP reply, bytes to skip,
 * or a request for more, keeping no state between calls. The caller consumes unit.size bytes after
 * a frame, reply or skip and scans again. On kNeedMore it reads until unit.size bytes are pending.
 * Replies are framed by FrameMessage under the caller's header and body limits.
 */
#include "streaming/transport/interleaved_scanner.h"

#include <algorithm>
#include <cstring>

#include "streaming/common/message_framing.h"

namespace streaming {
namespace {

constexpr uint8_t kReplyStart[4] = {'R', 'T', 'S', 'P'};

bool StartsReply(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kReplyStart, 4) == 0;
}

// Could these bytes, completed, start "RTSP"?
bool MayStartReply(std::span<const uint8_t> bytes) {
    // True for a short tail that matches the start of "RTSP", such as "RT" at the very end, so
    // that a reply split across reads is waited for rather than skipped.
    return bytes.size() < 4 && std::memcmp(bytes.data(), kReplyStart, bytes.size()) == 0;
}

}  // namespace

InterleavedUnit ScanInterleaved(std::span<const uint8_t> bytes, size_t replyHeaderLimit,
                                size_t replyBodyLimit) {
    InterleavedUnit unit;
    if (bytes.empty()) {
        unit.size = kInterleavedHeaderSize;
        return unit;
    }
    if (bytes[0] == '$') {
        if (bytes.size() < kInterleavedHeaderSize) {
            unit.size = kInterleavedHeaderSize;
            return unit;
        }
        // The length is big-endian in bytes 2 and 3: "$ 00 01 2C" gives 300, so the unit is 304
        // bytes.
        const size_t length = static_cast<size_t>(bytes[2]) << 8 | bytes[3];
        unit.size = kInterleavedHeaderSize + length;
        if (bytes.size() < unit.size) {
            return unit;
        }
        unit.kind = InterleavedUnit::Kind::kFrame;
        unit.channel = bytes[1];
        unit.packet = bytes.subspan(kInterleavedHeaderSize, length);
        return unit;
    }
    if (StartsReply(bytes)) {
        const MessageFrame frame = FrameMessage(bytes, replyHeaderLimit, replyBodyLimit);
        switch (frame.status) {
            case MessageFrame::Status::kTooLong:
                unit.kind = InterleavedUnit::Kind::kBroken;
                return unit;
            case MessageFrame::Status::kNeedMore:
                // FrameMessage gives no total yet, so one byte more than given is asked for, and
                // the caller reads again and rescans.
                unit.size = bytes.size() + 1;
                return unit;
            case MessageFrame::Status::kComplete:
                // The header is whole but the body may not be: if fewer bytes are present, the
                // kind stays kNeedMore with the full size.
                unit.size = frame.headerSize + frame.bodySize.value_or(0);
                if (bytes.size() >= unit.size) {
                    unit.kind = InterleavedUnit::Kind::kReply;
                }
                return unit;
        }
    }
    if (MayStartReply(bytes)) {
        // Four bytes are enough for StartsReply to decide.
        unit.size = 4;
        return unit;
    }
    // Neither: up to the next byte that may start a frame or a reply.
    size_t skip = 1;
    // Byte 0 is always skipped. For "xxR" the loop stops at the 'R', giving skip 2, and the next
    // scan asks for 4 bytes.
    while (skip < bytes.size() && bytes[skip] != '$' && !StartsReply(bytes.subspan(skip)) &&
           !MayStartReply(bytes.subspan(skip))) {
        ++skip;
    }
    unit.kind = InterleavedUnit::Kind::kSkip;
    unit.size = skip;
    return unit;
}

}  // namespace streaming
