#pragma once
// A camera frame as the viewer's parts hand it on: what its header says, read once where the
// connection delivers it, and a view of its payload. The payload lives in the buffer the frame
// came from (the library's during its call, a queue record while it is held): a frame is used
// during a call and never kept.
#include "media/media_frame.h"

namespace viewer {

using FrameMedium = media::Medium;  // kNone: the recorder's end record
using PictureSize = media::VideoSize;
using AudioFormat = media::AudioFormat;
// IsKey: a key frame; every audio frame is one. time: as received, the 90 kHz RTP time; ms once
// the channel has taken the frame (the stream's for decoding, the wall clock's for recording).
using MediaFrame = media::MediaFrame;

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
