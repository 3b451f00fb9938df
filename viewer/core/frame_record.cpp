#include "viewer/core/frame_record.h"

#include <algorithm>
#include <cstring>

#include "stream_records.h"

namespace viewer {
namespace {

static_assert(sizeof(MEDIA_FRAME_HEADER) == kFrameRecordHeaderBytes);
constexpr uint16_t kKindKey = 1;
constexpr uint16_t kKindOther = 2;

}  // namespace

namespace {

std::optional<MediaFrame> Read(std::optional<FrameMedium> as, const uint8_t* record, size_t length,
                               ShortPayload shortPayload) {
    if (record == nullptr || length < kFrameRecordHeaderBytes) {
        return std::nullopt;
    }
    // Records sit at any offset of a ring or a library buffer: copied, never cast.
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, record, sizeof header);
    const size_t held = length - kFrameRecordHeaderBytes;
    if (header.length > held && shortPayload == ShortPayload::kRefuse) {
        return std::nullopt;
    }
    MediaFrame frame;
    frame.medium = as.value_or(static_cast<FrameMedium>(header.medium));
    frame.key = header.kind == kKindKey;
    frame.fourcc = header.fourcc;
    if (frame.medium == FrameMedium::kVideo) {
        frame.picture = {header.widthOrRate, header.heightOrFormat};
    } else {
        frame.audio = {header.widthOrRate, header.heightOrFormat, header.channels, header.audioLaw};
    }
    frame.keyFrameCount = header.keyFrameCount;
    frame.time = header.timestamp;
    frame.wallTimeMs = header.wallTimeMs;
    frame.payload = {record + kFrameRecordHeaderBytes, std::min<size_t>(header.length, held)};
    return frame;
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
    MEDIA_FRAME_HEADER header{};
    header.medium = static_cast<uint16_t>(frame.medium);
    if (frame.key) {
        header.kind = kKindKey;
    } else if (frame.medium != FrameMedium::kNone) {
        header.kind = kKindOther;
    }
    header.fourcc = frame.fourcc;
    header.length = static_cast<uint32_t>(frame.payload.size());
    if (frame.medium == FrameMedium::kVideo) {
        header.widthOrRate = frame.picture.width;
        header.heightOrFormat = frame.picture.height;
    } else {
        header.widthOrRate = frame.audio.rate;
        header.heightOrFormat = frame.audio.format;
        header.channels = frame.audio.channels;
        header.audioLaw = frame.audio.law;
    }
    header.keyFrameCount = frame.keyFrameCount;
    header.wallTimeMs = frame.wallTimeMs;
    header.timestamp = frame.time;
    std::memcpy(out, &header, sizeof header);
    if (!frame.payload.empty()) {
        std::memcpy(out + sizeof header, frame.payload.data(), frame.payload.size());
    }
}

}  // namespace viewer
