#pragma once
// The byte form of a frame: the camera library's 48-byte frame header (twelve little-endian
// words) followed by the payload. Frames arrive in it and the viewer's queues hold it; nothing
// else in the viewer reads or writes it. These read and write it with media's one reader and
// writer, under the viewer's rules for the words it treats its own way.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "viewer/core/media_frame.h"

namespace viewer {

inline constexpr size_t kFrameRecordHeaderBytes = media::kMediaHeaderBytes;

// What a record shorter than the payload its header declares gives: kRefuse no frame (what
// would be decoded is cut), kKeep the payload it holds (a recording keeps what came).
using ShortPayload = media::ShortPayload;

// The frame in length bytes at record, its payload a view into them; none when the bytes are
// shorter than the header. Bytes past the payload are not part of the frame.
std::optional<MediaFrame> ReadFrameRecord(const uint8_t* record, size_t length,
                                          ShortPayload shortPayload = ShortPayload::kRefuse);
// The same for bytes whose place says what they hold (a frame routed as video, a queue of
// audio), whatever their medium word says.
std::optional<MediaFrame> ReadFrameRecordAs(FrameMedium medium, const uint8_t* record,
                                            size_t length,
                                            ShortPayload shortPayload = ShortPayload::kRefuse);

// The bytes WriteFrameRecord writes for frame.
inline size_t FrameRecordBytes(const MediaFrame& frame) {
    return kFrameRecordHeaderBytes + frame.payload.size();
}

// Writes frame's header and payload to out, which holds FrameRecordBytes(frame). The header's
// words the viewer does not carry (flags, reserved) are 0.
void WriteFrameRecord(const MediaFrame& frame, uint8_t* out);

}  // namespace viewer
