/*
 * Implements the viewer's codec layer on libavcodec. FourCC queries go to the registry, limited to
 * entries the viewer decodes. The audio holders choose a G.726 adapter or a libavcodec PCM decoder
 * when they are built and forward every call to it. G.711 encoding is done one sample at a time in
 * this file. The video holders choose a decoder class by the registry's family. Each class wraps a
 * VIDEODEC, which decodes through VideoDecoderCore and converts the YV12 picture into a packed
 * buffer sized by PictureStride and PictureBytes.
 */
#include "viewer/core/media_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "media/codec_g711.h"
#include "media/codec_g726.h"

namespace viewer {
namespace {

// Shared by CodecLibraryStart and CodecLibraryEnd; it is atomic so that calls from different
// threads lose no update.
std::atomic<int> g_libraryCount{0};

// Any format other than BGRA maps to YUY2, so callers must first reject unpacked formats with
// PackedBytesPerPixel.
platform::video::PixelFormat PackedFormat(uint32_t format) {
    return format == kFourCCBgra ? platform::video::PixelFormat::kBGRA
                                 : platform::video::PixelFormat::kYUY2;
}

// 0 marks a format with no packed layout; PictureStride and VIDEODEC::Decode treat it as the
// rejection test.
int PackedBytesPerPixel(uint32_t format) {
    if (format == kFourCCYuy2) {
        return 2;
    }
    if (format == kFourCCBgra) {
        return 4;
    }
    return 0;
}

bool SideInRange(int side) {
    return side > 0 && side <= kLargestPictureSide;
}

// The viewer's decoder class for each family it decodes.
constexpr VideoDecoderRow kVideoDecoders[] = {kM4s2DecoderRow, kMjpgDecoderRow, kH264DecoderRow};

// Registry entries not flagged kDecodedByViewer come back as nullptr, so the queries below answer
// 0 for them.
const media::CodecEntry* ViewerDecoded(uint32_t fourcc) {
    return media::FindVideoDecoder(fourcc, media::kDecodedByViewer);
}

// G.726 through the control's coder: the rate in kbit/s comes as the bits of the frame header.
class G726Decoder final : public codec_WAVE_dec {
public:
    // codecId and channels are ignored; only bits (the rate in kbit/s) and rate reach the G.726
    // coder.
    bool Init(int, int bits, int rate, int) override { return m_codec.Init(bits, rate); }
    bool Decode(const uint8_t* data, int length, uint8_t* out, size_t capacity,
                size_t& outBytes) override {
        media::PcmBlock block;
        // A block larger than capacity is refused whole rather than cut, and out and outBytes are
        // left as they were.
        if (!m_codec.Decode(data, length, block) || block.byteCount > capacity) {
            return false;
        }
        std::memcpy(out, block.samples, block.byteCount);
        outBytes = block.byteCount;
        return true;
    }
    void Close() override { m_codec.Close(); }

private:
    media::codec_G726_dec m_codec;
};

}  // namespace

// Answers the count after the increment, e.g. 1 for the first call.
int CodecLibraryStart() {
    // libavcodec 5 registers its codecs itself; only the count is kept.
    return ++g_libraryCount;
}

int CodecLibraryEnd() {
    int count = g_libraryCount.load();
    // Decrements only while the count is positive, so an extra End leaves it at 0. On a lost race
    // compare_exchange_weak reloads count and the loop retries with the current value.
    while (count > 0 && !g_libraryCount.compare_exchange_weak(count, count - 1)) {
    }
    // With count 1 the stored value becomes 0 and 0 is returned; with count 0 nothing changes and
    // 0 is returned.
    return count > 0 ? count - 1 : 0;
}

uint32_t VideoFourCC(uint32_t fourcc) {
    return ViewerDecoded(fourcc) != nullptr ? fourcc : 0;
}

int VideoBitsPerPixel(uint32_t fourcc) {
    const media::CodecEntry* codec = ViewerDecoded(fourcc);
    return codec != nullptr ? codec->aviBitCount : 0;
}

int VideoCodecId(uint32_t fourcc) {
    const media::CodecEntry* codec = ViewerDecoded(fourcc);
    return codec != nullptr ? media::VideoFamilyCodecId(codec->video) : 0;
}

int PictureStride(uint32_t format, int width) {
    const int bytes = PackedBytesPerPixel(format);
    if (bytes == 0 || !SideInRange(width)) {
        return 0;
    }
    // The converter's padded width times 2 bytes for YUY2 or 4 for BGRA.
    return platform::video::Yv12Converter::PaddedWidth(width) * bytes;
}

size_t PictureBytes(uint32_t format, int width, int height) {
    const int stride = PictureStride(format, width);
    if (stride == 0 || !SideInRange(height)) {
        return 0;
    }
    // The multiplication is done in size_t, so the byte count is not limited to int.
    return static_cast<size_t>(stride) *
           static_cast<size_t>(platform::video::Yv12Converter::PaddedHeight(height));
}

// ---- G.711 decoder

struct codec_SOUND_dec::Library {
    // The three libavcodec objects are freed through media::AvFree. padded is scratch space reused
    // by every Decode call.
    std::unique_ptr<AVCodecContext, media::AvFree> context;
    std::unique_ptr<AVFrame, media::AvFree> frame;
    std::unique_ptr<AVPacket, media::AvFree> packet;
    std::vector<uint8_t> padded;
};

codec_SOUND_dec::codec_SOUND_dec() = default;
codec_SOUND_dec::~codec_SOUND_dec() = default;

bool codec_SOUND_dec::Init(int codecId, int bits, int rate, int channels) {
    // Closing first means a failed Init leaves no decoder, and Decode then returns false.
    Close();
    if (rate <= 0 || channels <= 0 || bits <= 0) {
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (codec == nullptr) {
        return false;
    }
    // Built in a local and moved into m_library only after avcodec_open2 succeeds. Every earlier
    // return frees the partial state and keeps m_library null.
    auto library = std::make_unique<Library>();
    library->context.reset(avcodec_alloc_context3(codec));
    library->frame.reset(av_frame_alloc());
    library->packet.reset(av_packet_alloc());
    if (!library->context || !library->frame || !library->packet) {
        return false;
    }
    AVCodecContext& context = *library->context;
    context.sample_rate = rate;
    av_channel_layout_default(&context.ch_layout, channels);
    if (codecId != kCodecIdMuLaw && codecId != kCodecIdALaw) {
        // Set only for codecs other than mu-law and A-law; computed in int64_t. For example, 8000
        // Hz, 16 bits and 1 channel give 16000.
        context.bit_rate = static_cast<int64_t>(rate) * bits / 8 * channels;
    }
    if (avcodec_open2(&context, codec, nullptr) < 0) {
        return false;
    }
    m_library = std::move(library);
    return true;
}

bool codec_SOUND_dec::Decode(const uint8_t* data, int length, uint8_t* out, size_t capacity,
                             size_t& outBytes) {
    // Reset first, so every failure path reports 0 bytes.
    outBytes = 0;
    if (!m_library || out == nullptr) {
        return false;
    }
    // An empty or negative length succeeds with nothing written and sends nothing to the decoder.
    if (length <= 0) {
        return true;
    }
    Library& library = *m_library;
    // The library reads past a packet's end in whole words: the bytes go into a padded copy.
    library.padded.resize(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(library.padded.data(), data, static_cast<size_t>(length));
    std::memset(library.padded.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket& packet = *library.packet;
    packet.data = library.padded.data();
    packet.size = length;
    const int sent = avcodec_send_packet(library.context.get(), &packet);
    // The packet only borrows padded, so its pointer is cleared before padded can be resized by a
    // later call.
    packet.data = nullptr;
    packet.size = 0;
    if (sent < 0) {
        return false;
    }
    bool fits = true;
    // Drains every frame the packet produced. EAGAIN means the decoder needs more input; EOF means
    // it has been flushed.
    for (;;) {
        const int received = avcodec_receive_frame(library.context.get(), library.frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            break;
        }
        if (received < 0) {
            return false;
        }
        const AVFrame& frame = *library.frame;
        // For example, 160 samples × 1 channel × 2 bytes gives 320 bytes.
        const size_t bytes =
            static_cast<size_t>(frame.nb_samples) *
            static_cast<size_t>(frame.ch_layout.nb_channels) *
            static_cast<size_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)));
        // The frames of one packet are taken out whatever happens, so none is left for the next.
        if (frame.format != AV_SAMPLE_FMT_S16 || bytes > capacity - outBytes) {
            // A non-S16 or oversized frame is dropped, but the loop keeps draining. capacity -
            // outBytes cannot underflow because outBytes never exceeds capacity.
            fits = false;
        } else {
            std::memcpy(out + outBytes, frame.data[0], bytes);
            outBytes += bytes;
        }
        av_frame_unref(library.frame.get());
    }
    // False if any frame was dropped; outBytes still counts the frames that were copied.
    return fits;
}

void codec_SOUND_dec::Close() {
    m_library.reset();
}

// ---- G.711 encoder

bool codec_SOUND_enc::Init(int codecId, int, int, int) {
    // Only the mu-law and A-law ids open the encoder; bits, rate and channels are ignored.
    m_open = codecId == kCodecIdMuLaw || codecId == kCodecIdALaw;
    // Every id other than A-law selects mu-law.
    m_muLaw = codecId != kCodecIdALaw;
    return m_open;
}

bool codec_SOUND_enc::Encode(const uint8_t* samples, int byteLength, uint8_t* out, size_t capacity,
                             size_t& outBytes) {
    outBytes = 0;
    if (!m_open || byteLength < 0) {
        return false;
    }
    // Whole 16-bit samples only; a trailing odd byte is ignored, so 321 bytes give 160 samples.
    const size_t count = static_cast<size_t>(byteLength) / 2;
    // capacity is in bytes, and each sample encodes to one byte.
    if (count > capacity) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Little-endian: the bytes 0x34, 0x12 give the sample 0x1234.
        const auto sample =
            static_cast<int16_t>(static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8));
        out[i] = m_muLaw ? media::LinearToMuLaw(sample) : media::LinearToALaw(sample);
    }
    outBytes = count;
    return true;
}

// ---- audio holders

size_t DecodedAudioBytes(uint32_t fourcc, int bits, int length) {
    if (length <= 0) {
        return 0;
    }
    if (fourcc == kFourCCG726) {
        // bits carries kbit/s: 2 to 5 bits per code word at 8 kHz.
        if (bits != 16 && bits != 24 && bits != 32 && bits != 40) {
            return 0;
        }
        // bits / 8 is the code-word width: 16, 24, 32 and 40 give 2, 3, 4 and 5 bits. For example,
        // 60 bytes at 24 give 480 / 3 = 160 samples, or 320 bytes.
        return static_cast<size_t>(length) * 8 / static_cast<size_t>(bits / 8) * 2;
    }
    // One G.711 byte per sample becomes two bytes of 16-bit PCM.
    return static_cast<size_t>(length) * 2;
}

codec_audio_dec::codec_audio_dec(uint32_t fourcc) : m_fourcc(fourcc) {
    const media::CodecEntry* codec = media::FindAudioDecoder(fourcc, media::kDecodedByViewer);
    // FourCCs the registry does not list, or lists with another family, all get the libavcodec
    // decoder.
    if (codec != nullptr && codec->audio == media::AudioFamily::kG726) {
        m_codec = std::make_unique<G726Decoder>();
    } else {
        m_codec = std::make_unique<codec_SOUND_dec>();
    }
}

codec_audio_dec::~codec_audio_dec() {
    Close();
}

bool codec_audio_dec::Init(int codecId, int bits, int rate, int channels) {
    // Kept only for Bits(); it is recorded even when Init fails.
    m_bits = bits;
    return m_codec->Init(codecId, bits, rate, channels);
}

bool codec_audio_dec::Decode(const uint8_t* data, int length, uint8_t* out, size_t capacity,
                             size_t& outBytes) {
    return m_codec->Decode(data, length, out, capacity, outBytes);
}

void codec_audio_dec::Close() {
    m_codec->Close();
}

codec_audio_enc::codec_audio_enc() : m_codec(std::make_unique<codec_SOUND_enc>()) {}

bool codec_audio_enc::Init(int codecId, int bits, int rate, int channels) {
    m_bits = bits;
    return m_codec->Init(codecId, bits, rate, channels);
}

bool codec_audio_enc::Encode(const uint8_t* samples, int byteLength, uint8_t* out, size_t capacity,
                             size_t& outBytes) {
    return m_codec->Encode(samples, byteLength, out, capacity, outBytes);
}

void codec_audio_enc::Close() {
    m_codec->Close();
}

// ---- video

bool VIDEODEC::Open(int codecId, int width, int height) {
    // Closing first leaves the stored size at 0 if the checks below fail.
    Close();
    if (!SideInRange(width) || !SideInRange(height)) {
        return false;
    }
    if (!m_core.Open(avcodec_find_decoder(static_cast<AVCodecID>(codecId)))) {
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool VIDEODEC::Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                      DecodedPicture& picture, int64_t time) {
    media::PictureDesc desc;
    switch (m_core.Decode(data, length, desc, time)) {
        case media::VideoDecoderCore::Result::kFailed:
            return false;
        case media::VideoDecoderCore::Result::kNoPicture:
            // Format 0 tells the caller that the frame was taken but no picture came out.
            picture = {};
            return true;
        case media::VideoDecoderCore::Result::kPicture:
            break;
    }
    if (format == kFourCCYv12) {
        // The decoder's own planes at the decoded size are handed on; out is not touched, so it
        // may be null.
        picture = {format, desc.Width(), desc.Height(), desc, m_core.PictureTime()};
        return true;
    }
    if (PackedBytesPerPixel(format) == 0 || out == nullptr) {
        return false;
    }
    // The buffer was sized for the size given at open; a picture of another size is cut to it
    // or leaves the rest of the buffer as it was, never read or written past either.
    const platform::video::Yv12Planes planes{desc.Y(),
                                             desc.V(),
                                             desc.U(),
                                             desc.YStride(),
                                             desc.ChromaStride(),
                                             std::min(m_width, desc.Width()),
                                             std::min(m_height, desc.Height())};
    // The stride comes from the width given at Open, matching the buffer the caller sized. For
    // example, opened at 640×480, an 800×600 picture converts only its 640×480 corner.
    if (!m_converter.Convert(planes, PackedFormat(format), out, PictureStride(format, m_width))) {
        return false;
    }
    // Reports the size given at Open, not the decoded size.
    picture = {format, m_width, m_height, {}, m_core.PictureTime()};
    return true;
}

void VIDEODEC::Close() {
    m_core.Close();
    // The size is cleared, so a Decode after Close converts nothing in range.
    m_width = 0;
    m_height = 0;
}

bool codec_H264_dec::Init(int codecId, int width, int height) {
    return m_decoder.Open(codecId, width, height);
}

bool codec_H264_dec::Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                            DecodedPicture& picture, int64_t time) {
    return m_decoder.Decode(data, length, out, format, picture, time);
}

void codec_H264_dec::Close() {
    m_decoder.Close();
}

uint32_t ProbePictureSize(uint32_t fourcc, const uint8_t* data, size_t length) {
    const media::CodecEntry* codec = ViewerDecoded(fourcc);
    if (codec == nullptr || codec->pictureSize == nullptr) {
        return 0;
    }
    // The size comes from the registry entry's own parser for this codec.
    const auto [width, height] = codec->pictureSize(*codec, data, length);
    if (!SideInRange(width) || !SideInRange(height)) {
        return 0;
    }
    // 1920×1080 packs to 0x07800438; both sides are at most 4096 and fit in 16 bits.
    return static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height);
}

// m_decoder stays null when the FourCC is not viewer-decoded or its family has no row. Init and
// Decode then answer false.
codec_video_dec::codec_video_dec(uint32_t fourcc) : m_fourcc(fourcc) {
    const media::CodecEntry* codec = ViewerDecoded(fourcc);
    if (codec == nullptr) {
        return;
    }
    for (const VideoDecoderRow& row : kVideoDecoders) {
        if (row.family == codec->video) {
            m_decoder = row.make();
            return;
        }
    }
}

bool codec_video_dec::Init(int codecId, int width, int height) {
    return m_decoder && m_decoder->Init(codecId, width, height);
}

bool codec_video_dec::Decode(const uint8_t* data, size_t length, uint8_t* out, uint32_t format,
                             DecodedPicture& picture, int64_t time) {
    return m_decoder && m_decoder->Decode(data, length, out, format, picture, time);
}

void codec_video_dec::Close() {
    if (m_decoder) {
        m_decoder->Close();
    }
}

}  // namespace viewer
