/*
 * Packs a MediaFrame into the fixed-size MEDIA_FRAME_HEADER record that the queues keep ahead of
 * each payload, and unpacks such a record back into a frame whose payload is taken from the given
 * bytes. Audio and video share the header's width and height fields, which carry rate and format
 * for audio. The channel rides in the top byte of flags and the discontinuity in its low bits.
 */
#include "control/core/media_frame.h"

#include <cstring>

#include "stream_records.h"

namespace control {

// The memcpy calls into and out of the header below depend on the struct being exactly the
// record's header size.
static_assert(sizeof(MEDIA_FRAME_HEADER) == kMediaHeaderBytes);

namespace {

// On reading, any of the low eight flag bits counts as a discontinuity, although writing sets only
// bit 0.
constexpr uint32_t kDiscontinuityBits = 0xFF;
constexpr int kChannelShift = 24;

}  // namespace

void WriteFrameHeader(const MediaFrame& frame, std::span<uint8_t, kMediaHeaderBytes> out) {
    MEDIA_FRAME_HEADER header{};
    header.kind = frame.kind;
    header.medium = static_cast<uint16_t>(frame.medium);
    header.fourcc = frame.fourcc;
    header.length = static_cast<uint32_t>(frame.payload.size());
    if (frame.IsAudio()) {
        header.heightOrFormat = frame.audio.format;
        header.widthOrRate = frame.audio.rate;
        header.audioLaw = frame.audio.law;
        header.channels = frame.audio.channels;
    } else {
        header.heightOrFormat = frame.video.height;
        header.widthOrRate = frame.video.width;
    }
    // For example, channel 3 with a discontinuity gives flags 0x03000001.
    header.flags = (uint32_t{frame.channel} << kChannelShift) | (frame.discontinuity ? 1u : 0u);
    header.keyFrameCount = frame.keyFrameCount;
    header.wallTimeMs = frame.wallMs;
    header.timestamp = frame.timeMs;
    std::memcpy(out.data(), &header, sizeof header);
}

std::optional<MediaFrame> ReadFrame(std::span<const uint8_t> bytes, ShortPayload shortPayload) {
    if (bytes.size() < kMediaHeaderBytes) {
        return std::nullopt;
    }
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const size_t held = bytes.size() - kMediaHeaderBytes;
    // A header that claims more payload than the bytes hold is refused, or with any other
    // ShortPayload choice cut down: a claim of 150 with 100 bytes held yields a 100-byte payload.
    if (header.length > held) {
        if (shortPayload == ShortPayload::kRefuse) {
            return std::nullopt;
        }
        header.length = static_cast<uint32_t>(held);
    }
    MediaFrame frame;
    frame.medium = static_cast<Medium>(header.medium);
    frame.kind = header.kind;
    frame.fourcc = header.fourcc;
    if (frame.IsAudio()) {
        frame.audio = {header.widthOrRate, header.heightOrFormat, header.audioLaw, header.channels};
    } else {
        frame.video = {header.widthOrRate, header.heightOrFormat};
    }
    frame.channel = static_cast<uint8_t>(header.flags >> kChannelShift);
    frame.discontinuity = (header.flags & kDiscontinuityBits) != 0;
    frame.keyFrameCount = header.keyFrameCount;
    frame.wallMs = header.wallTimeMs;
    frame.timeMs = header.timestamp;
    frame.payload = bytes.subspan(kMediaHeaderBytes, header.length);
    return frame;
}

// Reads only the length field at its offset, so a caller can size the whole record before building
// a frame; nothing is checked against the bytes that follow.
uint32_t ClaimedPayloadBytes(std::span<const uint8_t, kMediaHeaderBytes> header) {
    uint32_t length;
    std::memcpy(&length, header.data() + offsetof(MEDIA_FRAME_HEADER, length), sizeof length);
    return length;
}

}  // namespace control
