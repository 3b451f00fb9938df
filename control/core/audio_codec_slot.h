#pragma once
// Audio codec slots: one open codec that is reopened only when a frame names another FourCC,
// codec parameter or sample rate, so callers simply pass frames. The recorder decodes through a
// decoder slot, the talk-back path encodes microphone buffers through an encoder slot.
//
// Frames are records of the 48-byte frame header (media_frame.h) and their payload: the frame's
// kind is the codec parameter, its audio format the bits and the rate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "media/codec_audio.h"

namespace control {

// One open codec of either direction and the format it was opened for.
template <class Codec>
class AudioCodecSlot {
public:
    AudioCodecSlot() = default;
    ~AudioCodecSlot() { Close(); }
    AudioCodecSlot(const AudioCodecSlot&) = delete;
    AudioCodecSlot& operator=(const AudioCodecSlot&) = delete;

    // 1 with the codec open; 0 (slot empty) for an unsupported FourCC or a failed Init.
    int Open(uint32_t fourcc, int param, int rate) {
        Close();
        auto codec = std::make_unique<Codec>(fourcc);
        if (!codec->HasCodec() || !codec->Init(param, rate)) {
            return 0;
        }
        m_codec = std::move(codec);
        m_fourcc = fourcc;
        m_param = param;
        m_rate = rate;
        return 1;
    }
    void Close() {
        m_codec.reset();
        m_fourcc = 0;
        m_param = 0;
        m_rate = 0;
    }

    uint32_t FourCC() const { return m_fourcc; }
    int Param() const { return m_param; }
    int Rate() const { return m_rate; }

protected:
    // Open for this format, reopening when it differs; false when it cannot be.
    bool OpenFor(uint32_t fourcc, int param, int rate) {
        if (m_codec && fourcc == m_fourcc && param == m_param && rate == m_rate) {
            return true;
        }
        return Open(fourcc, param, rate) != 0;
    }
    Codec& Current() { return *m_codec; }

private:
    uint32_t m_fourcc = 0;
    int m_param = 0;
    int m_rate = 0;
    std::unique_ptr<Codec> m_codec;
};

class AudioDecoderSlot : public AudioCodecSlot<media::codec_audio_dec> {
public:
    // Decodes the frame record block->sourceFrame names (recordBytes long, header included) into
    // block, reopening the codec for a new format; a null block closes the slot (1). Never reads
    // past the record, whatever the header's payload length says.
    int Decode(media::PcmBlock* block, size_t recordBytes);
};

class AudioEncoderSlot : public AudioCodecSlot<media::codec_audio_enc> {
public:
    // Encoded payloads never exceed this, whatever room the frame has.
    static constexpr size_t kMaxPayload = 32000;

    // Encodes block into frame, whose header the caller filled with the back channel's FourCC
    // and parameter; on success the header's payload length, bits (16) and rate are set. A null
    // block closes the slot (1); an empty or header-only frame answers 0.
    int Encode(const media::PcmBlock* block, std::span<uint8_t> frame);
};

// The recorder's codecs: an optional decoder slot.
class AudioCodecPair {
public:
    explicit AudioCodecPair(bool withDecoder);
    // The decoder slot's answer; 0 without a slot.
    int Decode(media::PcmBlock* block, size_t recordBytes);

private:
    std::unique_ptr<AudioDecoderSlot> m_decoder;
};

// The video window's talk-back encoder: an optional encoder slot and the outgoing frame.
class TwoWayEncoder {
public:
    static constexpr size_t kFrameBytes = 48 + AudioEncoderSlot::kMaxPayload;

    explicit TwoWayEncoder(bool withEncoder);
    // The frame buffer, made on first use with a zeroed header.
    std::span<uint8_t> Frame();
    // Encodes into the frame buffer (block's sourceFrame is set to it); a null block closes the
    // encoder and frees the buffer (1); 0 without an encoder slot.
    int Encode(media::PcmBlock* block);

private:
    std::unique_ptr<AudioEncoderSlot> m_encoder;
    std::unique_ptr<uint8_t[]> m_frame;
};

}  // namespace control
