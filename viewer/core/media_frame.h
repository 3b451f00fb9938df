#pragma once
// A camera frame as the viewer's parts hand it on: what its header says, read once where the
// connection delivers it, and a view of its payload. The payload lives in the buffer the frame
// came from (the library's during its call, a queue record while it is held): a frame is used
// during a call and never kept.
#include <cstdint>
#include <span>

namespace viewer {

enum class FrameMedium : uint16_t {
    kNone = 0,  // the recorder's end record
    kAudio = 1,
    kVideo = 2,
};

struct PictureSize {
    uint16_t width = 0;  // 0 until the stream description gives it
    uint16_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

struct AudioFormat {
    uint16_t rate = 0;    // clock rate in Hz
    uint16_t format = 0;  // 16 for G.711, the bit rate in kbit/s for G.726, 0 for a codec unknown
    uint16_t channels = 0;
    uint16_t law = 0;  // microphone audio: 1 mu-law, 0 A-law
    bool operator==(const AudioFormat&) const = default;
};

struct MediaFrame {
    FrameMedium medium = FrameMedium::kNone;
    bool key = false;  // a key frame; every audio frame is one
    uint32_t fourcc = 0;
    PictureSize picture;  // video
    AudioFormat audio;    // audio
    // H.264 and MPEG-4: key frames since the stream was set up; a frame of another count
    // belongs to a group whose key frame was lost.
    uint32_t keyFrameCount = 0;
    // As received, the 90 kHz RTP time; ms once the channel has taken the frame (the stream's
    // for decoding, the wall clock's for recording).
    uint64_t time = 0;
    uint64_t wallTimeMs = 0;
    std::span<const uint8_t> payload;
};

// Where the channel hands frames on: the decode queues and the recorder's queue. Each takes a
// copy before it returns.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // 1 taken; 0 refused (no room, or video that must wait for a key frame).
    virtual int PushAudio(const MediaFrame& frame) = 0;
    virtual int PushVideo(const MediaFrame& frame) = 0;
};

}  // namespace viewer
