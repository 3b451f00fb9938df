/*
 * Decodes and encodes audio frame records through slots that reopen their codec only when the
 * FourCC, kind or rate changes. A null block closes a slot. AudioCodecPair holds an optional
 * decoder slot, while TwoWayEncoder holds an optional encoder slot and a lazily made frame buffer
 * that it hands to the slot.
 */
#include "control/core/audio_codec_slot.h"

#include <algorithm>

#include "control/core/media_frame.h"

namespace control {

namespace {

constexpr uint16_t kPcmBits = 16;

}  // namespace

// The header's kind becomes the codec parameter and its audio rate the rate. The block gets the
// slot's open rate and 16 bits before the payload is decoded into it.
int AudioDecoderSlot::Decode(media::PcmBlock* block, size_t recordBytes) {
    if (block == nullptr) {
        Close();
        return 1;
    }
    // A block with no source frame answers 0 without touching the slot.
    if (block->sourceFrame == nullptr) {
        return 0;
    }
    // A header that claims more than the record holds: what it holds is decoded.
    const std::optional<MediaFrame> frame = ReadFrame(
        {static_cast<const uint8_t*>(block->sourceFrame), recordBytes}, ShortPayload::kKeep);
    if (!frame) {
        return 0;
    }
    const int param = frame->kind;
    const int rate = frame->audio.rate;
    if (!OpenFor(frame->fourcc, param, rate)) {
        return 0;
    }
    block->sampleRate = static_cast<uint32_t>(Rate());
    block->bitsPerSample = kPcmBits;
    return Current().Decode(frame->payload.data(), static_cast<int>(frame->payload.size()), *block)
               ? 1
               : 0;
}

// The header is read first only to learn the FourCC and kind the caller set. The sample rate comes
// from the block, not the header.
int AudioEncoderSlot::Encode(const media::PcmBlock* block, std::span<uint8_t> frame) {
    if (block == nullptr) {
        Close();
        return 1;
    }
    if (frame.size() <= kMediaHeaderBytes) {
        return 0;
    }
    // The header in front names the codec; the encoded payload's fields are filled in here.
    std::optional<MediaFrame> out = ReadFrame(frame, ShortPayload::kKeep);
    if (!out) {
        return 0;
    }
    const int param = out->kind;
    const int rate = static_cast<int>(block->sampleRate);
    if (!OpenFor(out->fourcc, param, rate)) {
        return 0;
    }
    // Capacity is the room after the header, capped at kMaxPayload. A frame of kMediaHeaderBytes +
    // 100 bytes gives a capacity of 100.
    const size_t capacity = std::min(frame.size() - kMediaHeaderBytes, kMaxPayload);
    int bytes = 0;
    if (!Current().Encode(*block, frame.data() + kMediaHeaderBytes, static_cast<int>(capacity),
                          bytes) ||
        bytes < 0 || static_cast<size_t>(bytes) > capacity) {
        return 0;
    }
    out->medium = Medium::kAudio;
    out->audio.format = kPcmBits;
    out->audio.rate = static_cast<uint16_t>(block->sampleRate);
    out->payload = frame.subspan(kMediaHeaderBytes, static_cast<size_t>(bytes));
    // The header is written last, once payload covers exactly the encoded bytes, so the written
    // payload length matches what Encode produced.
    WriteFrameHeader(*out, frame.first<kMediaHeaderBytes>());
    return 1;
}

// Without a decoder, Decode answers 0 for every block.
AudioCodecPair::AudioCodecPair(bool withDecoder) {
    if (withDecoder) {
        m_decoder = std::make_unique<AudioDecoderSlot>();
    }
}

int AudioCodecPair::Decode(media::PcmBlock* block, size_t recordBytes) {
    return m_decoder ? m_decoder->Decode(block, recordBytes) : 0;
}

TwoWayEncoder::TwoWayEncoder(bool withEncoder) {
    if (withEncoder) {
        m_encoder = std::make_unique<AudioEncoderSlot>();
    }
}

std::span<uint8_t> TwoWayEncoder::Frame() {
    // The buffer is kept between Encode calls, so a header filled through Frame() persists until a
    // null block frees it.
    if (!m_frame) {
        m_frame = std::make_unique<uint8_t[]>(kFrameBytes);  // value-initialised: header zeroed
    }
    return {m_frame.get(), kFrameBytes};
}

int TwoWayEncoder::Encode(media::PcmBlock* block) {
    if (!m_encoder) {
        return 0;
    }
    if (block == nullptr) {
        // Closing also drops the frame, and the next Frame() call makes a new zeroed one.
        m_encoder->Encode(nullptr, {});
        m_frame.reset();
        return 1;
    }
    const std::span<uint8_t> frame = Frame();
    // sourceFrame is pointed at the outgoing frame before encoding, so the caller reaches the
    // encoded record through the block.
    block->sourceFrame = frame.data();
    return m_encoder->Encode(block, frame);
}

}  // namespace control
