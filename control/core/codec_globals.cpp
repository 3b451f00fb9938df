/*
 * Keeps one libavcodec decoder handle per video family in an atomic array that CodecGlobalsInit
 * fills and CodecGlobalDecoder reads from any thread. It also maps a FourCC to its family through
 * the registry and implements a four-operation mutex callback over a slot the caller owns.
 */
#include "control/core/codec_globals.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <new>

namespace control {
namespace {

constexpr size_t kFamilySlots = media::kVideoFamilySlots;

// One handle per family, indexed by the family's value.
std::atomic<const AVCodec*> g_decoders[kFamilySlots];

// A family's enum value is its slot.
size_t SlotOf(VideoCodec codec) {
    return static_cast<size_t>(codec);
}

}  // namespace

bool CodecGlobalsInit() {
    for (const VideoCodec family : media::LibraryVideoFamilies()) {
        const AVCodec* decoder =
            avcodec_find_decoder(static_cast<AVCodecID>(media::VideoFamilyCodecId(family)));
        // The handle is stored even when it is null, so a repeated Init clears a family no longer
        // found. The loop stops at that null, and later slots keep what they held.
        g_decoders[SlotOf(family)].store(decoder);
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
    const size_t slot = SlotOf(codec);
    // A value beyond the array gives null instead of an index past its end.
    return slot < kFamilySlots ? g_decoders[slot].load() : nullptr;
}

std::optional<VideoCodec> VideoCodecOf(uint32_t fourcc) {
    const media::CodecEntry* codec = media::FindVideoDecoder(fourcc, media::kDecodedByControl);
    if (codec == nullptr) {
        return std::nullopt;
    }
    return codec->video;
}

int CodecLockCallback(CodecLockSlot* slot, int operation) {
    if (slot == nullptr) {
        return -1;
    }
    switch (operation) {
        case kLockCreate:
            // Create replaces and destroys any mutex already in the slot. An allocation failure
            // answers 1, which differs from the -1 of a bad call.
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
            // Destroying an empty slot still answers 0.
            slot->reset();
            return 0;
        default:
            return -1;
    }
}

}  // namespace control
