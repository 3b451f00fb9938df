#include "media/media_frame.h"

#include <cstring>

#include "stream_records.h"

namespace media {

static_assert(sizeof(MEDIA_FRAME_HEADER) == kMediaHeaderBytes);

namespace {

constexpr uint32_t kDiscontinuityBits = 0xFF;
constexpr int kChannelShift = 24;

// Which of the two field sets a medium's words hold.
bool HasVideoFields(Medium medium, const HeaderRules& rules) {
    if (medium == Medium::kAudio || medium == Medium::kVideo) {
        return medium == Medium::kVideo;
    }
    return rules.othersAs == Medium::kVideo;
}

uint16_t KindWord(const MediaFrame& frame, const HeaderRules& rules) {
    if (!rules.kindFromKey) {
        return frame.kind;
    }
    if (frame.IsKey()) {
        return kKindKey;
    }
    return frame.medium == Medium::kNone ? 0 : kKindOther;
}

}  // namespace

void WriteFrameHeader(const MediaFrame& frame, std::span<uint8_t, kMediaHeaderBytes> out,
                      const HeaderRules& rules) {
    MEDIA_FRAME_HEADER header{};
    header.kind = KindWord(frame, rules);
    header.medium = static_cast<uint16_t>(frame.medium);
    header.fourcc = frame.fourcc;
    header.length = static_cast<uint32_t>(frame.payload.size());
    if (HasVideoFields(frame.medium, rules)) {
        header.heightOrFormat = frame.video.height;
        header.widthOrRate = frame.video.width;
    } else {
        header.heightOrFormat = frame.audio.format;
        header.widthOrRate = frame.audio.rate;
        header.audioLaw = frame.audio.law;
        header.channels = frame.audio.channels;
    }
    if (rules.flags) {
        header.flags = (uint32_t{frame.channel} << kChannelShift) | (frame.discontinuity ? 1u : 0u);
    }
    header.keyFrameCount = frame.keyFrameCount;
    header.wallTimeMs = frame.wallTimeMs;
    header.timestamp = frame.time;
    // Records sit at any offset of a ring or a library buffer: copied, never cast.
    std::memcpy(out.data(), &header, sizeof header);
}

std::optional<MediaFrame> ReadFrame(std::span<const uint8_t> bytes, ShortPayload shortPayload,
                                    const HeaderRules& rules, std::optional<Medium> as) {
    if (bytes.size() < kMediaHeaderBytes) {
        return std::nullopt;
    }
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const size_t held = bytes.size() - kMediaHeaderBytes;
    if (header.length > held) {
        if (shortPayload == ShortPayload::kRefuse) {
            return std::nullopt;
        }
        header.length = static_cast<uint32_t>(held);
    }
    MediaFrame frame;
    frame.medium = as.value_or(static_cast<Medium>(header.medium));
    frame.kind = header.kind;
    frame.fourcc = header.fourcc;
    if (HasVideoFields(frame.medium, rules)) {
        frame.video = {header.widthOrRate, header.heightOrFormat};
    } else {
        frame.audio = {header.widthOrRate, header.heightOrFormat, header.channels, header.audioLaw};
    }
    if (rules.flags) {
        frame.channel = static_cast<uint8_t>(header.flags >> kChannelShift);
        frame.discontinuity = (header.flags & kDiscontinuityBits) != 0;
    }
    frame.keyFrameCount = header.keyFrameCount;
    frame.wallTimeMs = header.wallTimeMs;
    frame.time = header.timestamp;
    frame.payload = bytes.subspan(kMediaHeaderBytes, header.length);
    return frame;
}

uint32_t ClaimedPayloadBytes(std::span<const uint8_t, kMediaHeaderBytes> header) {
    uint32_t length;
    std::memcpy(&length, header.data() + offsetof(MEDIA_FRAME_HEADER, length), sizeof length);
    return length;
}

}  // namespace media
