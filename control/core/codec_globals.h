#pragma once
// The decoder handles every video decoder opens from, found once when a video window is made,
// and the lock callback kept for the library's shared state.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "media/codec_registry.h"

struct AVCodec;

namespace control {

// The registry's decoder families.
using VideoCodec = media::VideoFamily;

// Finds the MPEG-4, MJPEG and H.264 decoders in that order; false at the first one missing (the
// ones after it stay unfound, so their decoders fail to open).
bool CodecGlobalsInit();
void CodecGlobalsExit();

// The handle CodecGlobalsInit found for a codec, null while it is unfound.
const AVCodec* CodecGlobalDecoder(VideoCodec codec);

// The codec a video FourCC is decoded with, as the registry says: "MPG4"/"M4S2", "MJPG", "H264";
// none for the rest.
std::optional<VideoCodec> VideoCodecOf(uint32_t fourcc);

using CodecLockSlot = std::unique_ptr<std::mutex>;
enum CodecLockOperation : int {
    kLockCreate = 0,
    kLockObtain = 1,
    kLockRelease = 2,
    kLockDestroy = 3
};

// Create (0, or 1 when it cannot), obtain, release, destroy (0); -1 for any other operation and
// for obtaining or releasing a slot that holds no mutex. libavcodec 5 guards its own state and
// takes no lock manager, so nothing registers this.
int CodecLockCallback(CodecLockSlot* slot, int operation);

}  // namespace control
