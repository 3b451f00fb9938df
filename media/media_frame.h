#pragma once
// One audio or video frame as the control and the viewer hand it on, and the 48-byte header in
// front of its payload wherever a frame is held as bytes: the library's frames, the packet
// queues, the recorders' buffers, the microphone records. WriteFrameHeader and ReadFrame are the
// one place that layout is written and read; HeaderRules holds what the two products do
// differently with it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace media {

inline constexpr size_t kMediaHeaderBytes = 48;

enum class Medium : uint16_t {
    kNone = 0,  // the viewer's recorder end record
    kAudio = 1,
    kVideo = 2,
};

// The kind word of a video frame (audio frames carry 1, or the control's codec parameter).
inline constexpr uint16_t kKindKey = 1;
inline constexpr uint16_t kKindOther = 2;

struct VideoSize {
    uint16_t width = 0;  // 0 until known
    uint16_t height = 0;
    bool operator==(const VideoSize&) const = default;
};

struct AudioFormat {
    uint16_t rate = 0;    // Hz
    uint16_t format = 0;  // 16 for G.711, the kbit/s number for G.726, 0 for an unknown codec
    uint16_t channels = 0;
    uint16_t law = 0;  // microphone records: 1 mu-law, 0 A-law
    bool operator==(const AudioFormat&) const = default;
};

// The payload is a view into the bytes the frame came from: a frame is used during a call and
// never kept.
struct MediaFrame {
    Medium medium = Medium::kNone;
    // Video: the streaming library's frame kind, kKindKey a key frame; audio: 1, or the codec
    // parameter the control writes there.
    uint16_t kind = 0;
    uint32_t fourcc = 0;
    VideoSize video;    // video
    AudioFormat audio;  // audio
    uint8_t channel = 0;
    // The stream's timing restarted here: whoever queues it starts over.
    bool discontinuity = false;
    // H.264 and MPEG-4 video: key frames since setup; a frame of another count belongs to a
    // group whose key frame was lost.
    uint32_t keyFrameCount = 0;
    uint64_t wallTimeMs = 0;
    // The presentation time: ms in the control; in the viewer the 90 kHz RTP time as received,
    // ms once its channel has taken the frame.
    uint64_t time = 0;
    std::span<const uint8_t> payload;

    bool IsAudio() const { return medium == Medium::kAudio; }
    bool IsKey() const { return kind == kKindKey; }
    void SetKey(bool key) { kind = key ? kKindKey : kKindOther; }
    // The header and the payload.
    size_t RecordBytes() const { return kMediaHeaderBytes + payload.size(); }
};

// What the products do differently with the header's words. The defaults are the control's.
struct HeaderRules {
    // The fields of a medium word that is neither audio nor video: the control reads and writes
    // them as video's, the viewer as audio's.
    Medium othersAs = Medium::kVideo;
    // The flags word holds channel << 24 and the discontinuity in its low byte. Without it the
    // frame reads no channel and no discontinuity, and the word is written 0.
    bool flags = true;
    // The kind word written from IsKey alone: kKindKey, kKindOther, or 0 for no medium.
    bool kindFromKey = false;
};

// The header of frame (its payload's length included) into the first 48 bytes of out.
void WriteFrameHeader(const MediaFrame& frame, std::span<uint8_t, kMediaHeaderBytes> out,
                      const HeaderRules& rules = {});

// What bytes shorter than the payload their header claims give.
enum class ShortPayload {
    kRefuse,  // no frame: what would be decoded is cut
    kKeep,    // a frame of the payload they hold: a recording keeps what came
};

// A frame from bytes that begin with its header; its payload points into them and ends where
// the header says, whatever follows. None when the bytes are shorter than the header. as, when
// given, is the medium the bytes' place says they hold (a queue of audio), whatever their
// medium word says.
std::optional<MediaFrame> ReadFrame(std::span<const uint8_t> bytes,
                                    ShortPayload shortPayload = ShortPayload::kRefuse,
                                    const HeaderRules& rules = {},
                                    std::optional<Medium> as = std::nullopt);

// The payload length a header claims, for bytes whose end only the header tells.
uint32_t ClaimedPayloadBytes(std::span<const uint8_t, kMediaHeaderBytes> header);

}  // namespace media
