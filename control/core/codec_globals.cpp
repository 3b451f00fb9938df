#include "control/core/codec_globals.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <new>

#include "streaming/media/fourcc.h"

namespace control {
namespace {

constexpr AVCodecID kCodecIds[] = {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MJPEG, AV_CODEC_ID_H264};

std::atomic<const AVCodec*> g_decoders[std::size(kCodecIds)];

}  // namespace

bool CodecGlobalsInit() {
    for (size_t i = 0; i < std::size(kCodecIds); ++i) {
        const AVCodec* decoder = avcodec_find_decoder(kCodecIds[i]);
        g_decoders[i].store(decoder);
        if (decoder == nullptr) {
            return false;
        }
    }
    return true;
}

void CodecGlobalsExit() {
    // The handles are the library's static tables and stay valid; no lock manager to take down.
}

const AVCodec* CodecGlobalDecoder(VideoCodec codec) {
    return g_decoders[static_cast<size_t>(codec)].load();
}

std::optional<VideoCodec> VideoCodecOf(uint32_t fourcc) {
    switch (fourcc) {
        case streaming::kFourCCMpg4:
        case streaming::kFourCCM4s2:
            return VideoCodec::kMpeg4;
        case streaming::kFourCCMjpg:
            return VideoCodec::kMjpeg;
        case streaming::kFourCCH264:
            return VideoCodec::kH264;
        default:
            return std::nullopt;
    }
}

int CodecLockCallback(CodecLockSlot* slot, int operation) {
    if (slot == nullptr) {
        return -1;
    }
    switch (operation) {
        case kLockCreate:
            try {
                *slot = std::make_unique<std::mutex>();
            } catch (const std::bad_alloc&) {
                return 1;
            }
            return 0;
        case kLockObtain:
            if (!*slot) {
                return -1;
            }
            (*slot)->lock();
            return 0;
        case kLockRelease:
            if (!*slot) {
                return -1;
            }
            (*slot)->unlock();
            return 0;
        case kLockDestroy:
            slot->reset();
            return 0;
        default:
            return -1;
    }
}

}  // namespace control
