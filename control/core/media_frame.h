#pragma once
// One audio or video frame inside the control, from the camera connection on to the playback
// pipeline and the recorder: media's frame, read and written with the header's default rules.
// The pipeline's packet queues and the recorder's buffer keep a frame as that header followed by
// its payload.
#include "media/media_frame.h"

namespace control {

using media::AudioFormat;
using media::ClaimedPayloadBytes;
using media::kMediaHeaderBytes;
using media::MediaFrame;
using media::Medium;
using media::ReadFrame;
using media::ShortPayload;
using media::VideoSize;
using media::WriteFrameHeader;

}  // namespace control
