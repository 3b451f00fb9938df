#pragma once
// What the next bytes of an RTSP connection carrying interleaved media hold: a '$' frame, an
// RTSP reply between frames, or bytes that are neither (skipped up to the next frame). Pure, so
// the demultiplexing is tested and fuzzed without a socket.
#include <cstddef>
#include <cstdint>
#include <span>

namespace streaming {

struct InterleavedUnit {
    enum class Kind {
        kNeedMore,  // size: the bytes the unit needs in all (at least one more than given)
        kFrame,     // a '$' frame of size bytes: channel, and its packet after the 4-byte header
        kReply,     // an RTSP reply of size bytes, its body included
        kSkip,      // size bytes that belong to nothing
        kBroken,    // a reply too large to skip: the stream cannot be kept in step
    };
    Kind kind = Kind::kNeedMore;
    size_t size = 0;
    uint8_t channel = 0;
    std::span<const uint8_t> packet;  // kFrame: within the scanned bytes
};

inline constexpr size_t kInterleavedHeaderSize = 4;

InterleavedUnit ScanInterleaved(std::span<const uint8_t> bytes, size_t replyHeaderLimit = 20000,
                                size_t replyBodyLimit = 1 << 20);

}  // namespace streaming
