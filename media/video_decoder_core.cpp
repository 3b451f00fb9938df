#include "media/video_decoder_core.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

#include "streaming/media/fourcc.h"

namespace media {
namespace {

constexpr uint32_t kFourCCYv12 = streaming::MakeFourCC("YV12");
constexpr size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;
constexpr size_t kLargestPacket = INT_MAX - kPadding;
// Rows of the converted picture start aligned and the buffer ends with slack, so the scaler's
// vector code never writes past it.
constexpr size_t kRowAlign = 64;
constexpr size_t kSlack = 64;

size_t AlignUp(size_t value) {
    return (value + kRowAlign - 1) / kRowAlign * kRowAlign;
}

}  // namespace

void AvFree::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void AvFree::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void AvFree::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}
void AvFree::operator()(AVBufferRef* buffer) const {
    av_buffer_unref(&buffer);
}
void AvFree::operator()(SwsContext* scaler) const {
    sws_freeContext(scaler);
}
void AvFree::operator()(uint8_t* memory) const {
    av_free(memory);
}

VideoDecoderCore::VideoDecoderCore() = default;
VideoDecoderCore::~VideoDecoderCore() = default;

bool VideoDecoderCore::Open(const AVCodec* codec) {
    Close();
    if (codec == nullptr) {
        return false;
    }
    m_context.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    m_received.reset(av_frame_alloc());
    m_latest.reset(av_frame_alloc());
    m_shown.reset(av_frame_alloc());
    if (!m_context || !m_packet || !m_received || !m_latest || !m_shown) {
        Close();
        return false;
    }
    // Frame threads would hold pictures back by a frame per thread.
    m_context->thread_count = 1;
    // The size comes from the camera: a frame claiming more is refused before the library
    // allocates pictures for it.
    m_context->max_pixels = kLargestPicturePixels;
    if (avcodec_open2(m_context.get(), codec, nullptr) < 0) {
        Close();
        return false;
    }
    return true;
}

void VideoDecoderCore::Close() {
    m_context.reset();
    m_packet.reset();
    m_packetBuffer.reset();
    m_received.reset();
    m_latest.reset();
    m_shown.reset();
    m_scaler.reset();
    m_scalerFormat = -1;
    m_converted.reset();
    m_convertedCapacity = 0;
    m_pictureTime = kNoTime;
}

int VideoDecoderCore::Width() const {
    return m_context ? m_context->width : 0;
}
int VideoDecoderCore::Height() const {
    return m_context ? m_context->height : 0;
}

bool VideoDecoderCore::StagePacket(const uint8_t* bytes, size_t length) {
    if (length > kLargestPacket) {
        return false;
    }
    const size_t needed = length + kPadding;
    // A decoder may keep a reference to the last packet past its decode: then the next one goes
    // into a fresh buffer rather than under the decoder's feet.
    if (!m_packetBuffer || m_packetBuffer->size < needed ||
        !av_buffer_is_writable(m_packetBuffer.get())) {
        size_t capacity = needed;
        if (m_packetBuffer) {
            capacity = std::max(needed, std::min(m_packetBuffer->size / 2 * 3, kLargestPacket));
        }
        m_packetBuffer.reset(av_buffer_alloc(capacity));
        if (!m_packetBuffer) {
            return false;
        }
    }
    std::memcpy(m_packetBuffer->data, bytes, length);
    std::memset(m_packetBuffer->data + length, 0, kPadding);
    return true;
}

VideoDecoderCore::Result VideoDecoderCore::Decode(const uint8_t* bytes, size_t length,
                                                  PictureDesc& picture, int64_t time) {
    // An empty packet would tell the decoder the stream has ended, and it would take no more.
    if (!m_context || bytes == nullptr || length == 0 || !StagePacket(bytes, length)) {
        return Result::kFailed;
    }
    // Lent, not given: the library takes its own reference to the buffer.
    m_packet->buf = m_packetBuffer.get();
    m_packet->data = m_packetBuffer->data;
    m_packet->size = static_cast<int>(length);
    m_packet->pts = time == kNoTime ? AV_NOPTS_VALUE : time;
    const int sent = avcodec_send_packet(m_context.get(), m_packet.get());
    m_packet->buf = nullptr;
    m_packet->data = nullptr;
    m_packet->size = 0;

    // With one thread the decoders give at most one picture per packet. Should one give more, the
    // newest is shown and the older ones are dropped: left queued, they would delay every later
    // picture by a packet.
    bool failed = sent < 0;
    bool got = false;
    for (;;) {
        const int received = avcodec_receive_frame(m_context.get(), m_received.get());
        if (received < 0) {
            failed = failed || (received != AVERROR(EAGAIN) && received != AVERROR_EOF);
            break;
        }
        av_frame_unref(m_latest.get());
        av_frame_move_ref(m_latest.get(), m_received.get());
        got = true;
    }
    if (!got) {
        return failed ? Result::kFailed : Result::kNoPicture;
    }
    // The library carries each packet's time to the picture made from it.
    const int64_t pictureTime =
        m_latest->pts != AV_NOPTS_VALUE ? m_latest->pts : m_latest->best_effort_timestamp;
    if (!Publish(picture)) {
        return Result::kFailed;
    }
    m_pictureTime = pictureTime == AV_NOPTS_VALUE ? kNoTime : pictureTime;
    return Result::kPicture;
}

bool VideoDecoderCore::Publish(PictureDesc& picture) {
    AVFrame& frame = *m_latest;
    if (frame.width <= 0 || frame.height <= 0) {
        av_frame_unref(&frame);
        return false;
    }
    int chromaStride = 0;
    switch (frame.format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            chromaStride = frame.linesize[1];
            break;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            // Every second chroma row, so the picture reads as 4:2:0.
            chromaStride = 2 * frame.linesize[1];
            break;
        default:
            break;
    }
    const bool inPlace = chromaStride > 0 && frame.linesize[0] > 0 &&
                         frame.linesize[1] == frame.linesize[2] && frame.data[0] != nullptr &&
                         frame.data[1] != nullptr && frame.data[2] != nullptr;
    if (!inPlace) {
        const bool converted = Convert(frame, picture);
        av_frame_unref(&frame);
        if (converted) {
            av_frame_unref(m_shown.get());
        }
        return converted;
    }
    av_frame_unref(m_shown.get());
    av_frame_move_ref(m_shown.get(), &frame);
    picture.SetFourCC(kFourCCYv12);
    picture.SetSize(m_shown->width, m_shown->height);
    picture.SetPlanes(m_shown->data[0], m_shown->data[2], m_shown->data[1], m_shown->linesize[0],
                      chromaStride);
    return true;
}

// Grey, 4:4:4, 4:1:1, deeper samples...: scaled into YV12 of the decoder's own. The range stays
// the source's, as it does for the pictures read in place (a JPEG's full-range grey keeps its
// values).
bool VideoDecoderCore::Convert(const AVFrame& frame, PictureDesc& picture) {
    const int width = frame.width;
    const int height = frame.height;
    const int range = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (!m_scaler || width != m_scalerWidth || height != m_scalerHeight ||
        frame.format != m_scalerFormat || range != m_scalerRange) {
        m_scaler.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(frame.format),
                                      width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr));
        m_scalerFormat = -1;
        if (!m_scaler) {
            return false;
        }
        int* inverseTable = nullptr;
        int* table = nullptr;
        int sourceRange = 0;
        int targetRange = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        if (sws_getColorspaceDetails(m_scaler.get(), &inverseTable, &sourceRange, &table,
                                     &targetRange, &brightness, &contrast, &saturation) >= 0) {
            sourceRange = sourceRange || range;
            sws_setColorspaceDetails(m_scaler.get(), inverseTable, sourceRange, table, sourceRange,
                                     brightness, contrast, saturation);
        }
        m_scalerWidth = width;
        m_scalerHeight = height;
        m_scalerFormat = frame.format;
        m_scalerRange = range;
    }

    const size_t chromaWidth = (static_cast<size_t>(width) + 1) / 2;
    const size_t chromaHeight = (static_cast<size_t>(height) + 1) / 2;
    const size_t yStride = AlignUp(static_cast<size_t>(width));
    const size_t chromaStride = AlignUp(chromaWidth);
    const size_t ySize = yStride * static_cast<size_t>(height);
    const size_t chromaSize = chromaStride * chromaHeight;
    const size_t needed = ySize + 2 * chromaSize + kSlack;

    // A larger buffer is filled before the old one goes, so a failure keeps the last picture.
    std::unique_ptr<uint8_t, AvFree> fresh;
    uint8_t* target = m_converted.get();
    if (needed > m_convertedCapacity) {
        fresh.reset(static_cast<uint8_t*>(av_malloc(needed)));
        if (!fresh) {
            return false;
        }
        target = fresh.get();
    }
    uint8_t* const y = target;
    uint8_t* const v = target + ySize;
    uint8_t* const u = v + chromaSize;
    uint8_t* const planes[4] = {y, u, v, nullptr};
    const int strides[4] = {static_cast<int>(yStride), static_cast<int>(chromaStride),
                            static_cast<int>(chromaStride), 0};
    if (sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, height, planes, strides) !=
        height) {
        return false;
    }
    if (fresh) {
        m_converted = std::move(fresh);
        m_convertedCapacity = needed;
    }
    picture.SetFourCC(kFourCCYv12);
    picture.SetSize(width, height);
    picture.SetPlanes(y, v, u, static_cast<int>(yStride), static_cast<int>(chromaStride));
    return true;
}

}  // namespace media
