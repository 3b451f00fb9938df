#include "viewer/core/frame_record.h"

#include <cstring>

namespace viewer {
namespace {

// The viewer carries no channel and no discontinuity, writes the kind word from the key flag
// alone, and reads a medium word other than video (its end record's 0) with audio's fields.
constexpr media::HeaderRules kRules{
    .othersAs = FrameMedium::kAudio, .flags = false, .kindFromKey = true};

std::optional<MediaFrame> Read(std::optional<FrameMedium> as, const uint8_t* record, size_t length,
                               ShortPayload shortPayload) {
    if (record == nullptr) {
        return std::nullopt;
    }
    return media::ReadFrame({record, length}, shortPayload, kRules, as);
}

}  // namespace

std::optional<MediaFrame> ReadFrameRecord(const uint8_t* record, size_t length,
                                          ShortPayload shortPayload) {
    return Read(std::nullopt, record, length, shortPayload);
}

std::optional<MediaFrame> ReadFrameRecordAs(FrameMedium medium, const uint8_t* record,
                                            size_t length, ShortPayload shortPayload) {
    return Read(medium, record, length, shortPayload);
}

void WriteFrameRecord(const MediaFrame& frame, uint8_t* out) {
    media::WriteFrameHeader(
        frame, std::span<uint8_t, kFrameRecordHeaderBytes>(out, kFrameRecordHeaderBytes), kRules);
    if (!frame.payload.empty()) {
        std::memcpy(out + kFrameRecordHeaderBytes, frame.payload.data(), frame.payload.size());
    }
}

}  // namespace viewer
