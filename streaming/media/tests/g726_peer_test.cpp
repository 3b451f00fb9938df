// ffmpeg's RTP muxer sends G.726 as "AAL2-G726-N": its packets, sent over 127.0.0.1, go through
// a described medium, and the frames it delivers must decode in the plain packing to the very
// samples ffmpeg's own decoder makes of what it sent.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net/unique_fd.h"
#include "streaming/media/fourcc.h"
#include "streaming/media/media_subsession.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"
#include "streaming/sdp/sdp_description.h"
#include "testing/command_output.h"
#include "testing/heard_tone.h"
#include "testing/peer_process.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

struct Bound {
    platform::UniqueFd fd;
    uint16_t port = 0;
};

Bound BindLoopbackUdp() {
    Bound bound;
    bound.fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!bound.fd.Valid() ||
        ::bind(bound.fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(bound.fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    bound.port = ntohs(address.sin_port);
    return bound;
}

// The datagrams waiting on fd.
std::vector<Bytes> Datagrams(int fd) {
    std::vector<Bytes> packets;
    Bytes buffer(65536);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            return packets;
        }
        packets.emplace_back(buffer.begin(), buffer.begin() + n);
    }
}

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// libavcodec's decode of the frames in turn, one coder state throughout: AV_CODEC_ID_ADPCM_G726
// reads AAL2 packing, AV_CODEC_ID_ADPCM_G726LE the plain one.
std::vector<int> Decode(AVCodecID id, int bits, const std::vector<Bytes>& frames) {
    std::vector<int> samples;
    const AVCodec* codec = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, CodecContextFree> context(
        codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) {
        ADD_FAILURE() << "no decoder " << avcodec_get_name(id);
        return samples;
    }
    context->sample_rate = 8000;
    context->bits_per_coded_sample = bits;
    if (avcodec_open2(context.get(), codec, nullptr) != 0) {
        ADD_FAILURE() << "decoder refused " << bits << " bits";
        return samples;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    for (const Bytes& bytes : frames) {
        Bytes padded = bytes;
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(bytes.size());
        EXPECT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            const auto* pcm = reinterpret_cast<const int16_t*>(frame->data[0]);
            samples.insert(samples.end(), pcm, pcm + frame->nb_samples);
            av_frame_unref(frame.get());
        }
    }
    return samples;
}

struct Delivered {
    std::mutex mutex;
    std::vector<StreamFrameInfo> infos;
    std::vector<Bytes> frames;
    Bytes buffer = Bytes(32000);

    static void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* self = static_cast<Delivered*>(user);
        std::lock_guard lock(self->mutex);
        self->infos.push_back(*info);
        self->frames.emplace_back(self->buffer.data(), self->buffer.data() + info->word[2]);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

TEST(G726Peer, FfmpegAal2AudioArrivesInThePlainPacking) {
    for (const int kbits : {16, 24, 32, 40}) {
        SCOPED_TRACE(testing::Message() << kbits << " kbit/s");
        Bound rtp = BindLoopbackUdp();
        Bound rtcp = BindLoopbackUdp();
        ASSERT_TRUE(rtp.fd.Valid() && rtcp.fd.Valid());
        const std::string sdpPath =
            testing_support::TempPath("g726-" + std::to_string(kbits) + ".sdp");
        int status = 0;
        testing_support::CaptureOutput(
            "timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "sine=frequency=1000:sample_rate=8000:duration=3 -ac 1 -c:a g726 -b:a " +
                std::to_string(kbits) + "k -f rtp -sdp_file " + sdpPath + " 'rtp://127.0.0.1:" +
                std::to_string(rtp.port) + "?rtcpport=" + std::to_string(rtcp.port) + "'",
            status);
        ASSERT_EQ(status, 0) << "ffmpeg failed";

        SdpDescription description;
        ASSERT_TRUE(ParseSdp(testing_support::ReadFile(sdpPath), description));
        ASSERT_EQ(description.media.size(), 1u);
        const SdpMedium sdp = description.media[0];
        ASSERT_EQ(sdp.codecName, "AAL2-G726-" + std::to_string(kbits));

        std::vector<Bytes> packets = Datagrams(rtp.fd.Get());
        ASSERT_GE(packets.size(), 5u);  // about 0.5 s of sound each
        std::vector<Bytes> sent;
        for (const Bytes& packet : packets) {
            auto header = rtp::ParseRtpHeader(packet);
            ASSERT_TRUE(header.has_value());
            sent.emplace_back(packet.begin() + static_cast<ptrdiff_t>(header->payloadOffset),
                              packet.begin() + static_cast<ptrdiff_t>(header->payloadOffset +
                                                                      header->payloadLength));
        }

        Delivered delivered;
        auto link = std::make_shared<rtp::FakeLink>();
        CMediaSubSession medium(sdp);
        MediaContext context;
        context.mode = TRANSPORT_INTERLEAVED;
        context.audio = {delivered.buffer.data(), delivered.buffer.size()};
        context.callback.user = &delivered;
        context.callback.fn1 = &Delivered::OnFrame;
        context.rtpParams.pollWaitCapMs = 20;
        ASSERT_EQ(medium.StartRtp(context, std::make_unique<rtp::FakeTransmitter>(link)), 0);
        for (const Bytes& packet : packets) {
            link->Inject(packet, false);
        }
        for (int i = 0; i < 2000 && delivered.Count() < packets.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        medium.StopRtp();

        std::lock_guard lock(delivered.mutex);
        ASSERT_EQ(delivered.frames.size(), packets.size());
        for (const StreamFrameInfo& info : delivered.infos) {
            EXPECT_EQ(info.word[0], kFourCCG726);
            EXPECT_EQ(info.word[3], 8000u << 16 | static_cast<uint32_t>(kbits));
        }
        const std::vector<int> reference = Decode(AV_CODEC_ID_ADPCM_G726, kbits / 8, sent);
        const testing_support::HeardTone tone = testing_support::Hear(reference, 8000);
        EXPECT_NEAR(tone.hertz, 1000, 20);
        EXPECT_EQ(Decode(AV_CODEC_ID_ADPCM_G726LE, kbits / 8, delivered.frames), reference);
    }
}

}  // namespace
}  // namespace streaming
