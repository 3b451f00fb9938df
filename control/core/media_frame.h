#pragma once
// One audio or video frame inside the control, from the camera connection on to the playback
// pipeline and the recorder. Its bytes travel behind a 48-byte header (the layout the camera
// channel writes in front of each frame): the pipeline's packet queues and the recorder's buffer
// keep a frame as that header followed by its payload. WriteFrameHeader and ReadFrame are the
// one place that layout is written and read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace control {

inline constexpr size_t kMediaHeaderBytes = 48;

enum class Medium : uint16_t { kAudio = 1, kVideo = 2 };

struct VideoSize {
    uint16_t width = 0;
    uint16_t height = 0;  // 0 until known
    bool operator==(const VideoSize&) const = default;
};

struct AudioFormat {
    uint16_t rate = 0;    // Hz
    uint16_t format = 0;  // 16 for G.711, the kbit/s number for G.726, 0 for an unknown codec
    uint16_t law = 0;     // the viewer's microphone records: 1 mu-law, 0 A-law
    uint16_t channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

struct MediaFrame {
    // Any other value is carried as it came, with the video layout.
    Medium medium = Medium::kVideo;
    // Video: the streaming library's frame kind, 1 a key frame; audio: the codec parameter.
    uint16_t kind = 0;
    uint32_t fourcc = 0;
    VideoSize video;    // video only
    AudioFormat audio;  // audio only
    uint8_t channel = 0;
    // The stream's timing restarted here: whoever queues it starts over.
    bool discontinuity = false;
    // H.264 and MPEG-4 video: key frames since setup.
    uint32_t keyFrameCount = 0;
    uint64_t wallMs = 0;
    uint64_t timeMs = 0;  // presentation time
    std::span<const uint8_t> payload;

    bool IsAudio() const { return medium == Medium::kAudio; }
    bool IsKey() const { return kind == 1; }
    // The header and the payload.
    size_t RecordBytes() const { return kMediaHeaderBytes + payload.size(); }
};

// The header of frame (its payload's length included) into the first 48 bytes of out.
void WriteFrameHeader(const MediaFrame& frame, std::span<uint8_t, kMediaHeaderBytes> out);
enum class ShortPayload { kRefuse, kCut };
// A frame from bytes that begin with its header; its payload points into them. None when the
// bytes are shorter than the header; bytes shorter than the payload the header claims are no
// frame either, or with kCut a frame of the payload they hold.
std::optional<MediaFrame> ReadFrame(std::span<const uint8_t> bytes,
                                    ShortPayload shortPayload = ShortPayload::kRefuse);
// The payload length a header claims, for bytes whose end only the header tells.
uint32_t ClaimedPayloadBytes(std::span<const uint8_t, kMediaHeaderBytes> header);

}  // namespace control
