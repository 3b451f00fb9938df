// The older library's frames as its host receives them: the shared media rebuild each frame
// into the medium's own buffer, and the header in front says what the frame is.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "streaming/common/media_frame_header.h"
#include "streaming/media/media_subsession.h"
#include "streaming/mirrasol/mirrasol_session.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

// These sets carry their NAL header bytes. kSprop is the description's text for this pair, and the
// first test expects a key frame to carry both sets behind start codes.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02,
                    0x27, 0xe5, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04,
                    0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc6, 0x58};
const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
constexpr const char* kSprop = "Z2QAKKzZQHgCJ+XARAAAAwAEAAADAMg8YMZY,aOvjyyLA";

struct Frame {
    MEDIA_FRAME_HEADER header;
    Bytes payload;
};

// One medium received as the older library receives it.
struct Receiver {
    // 1 MiB of payload room, which both media targets share because a receiver carries one medium.
    MirrasolMedium medium{0x100000};
    SdpMedium sdp;
    std::shared_ptr<rtp::FakeLink> link = std::make_shared<rtp::FakeLink>();
    std::unique_ptr<CMediaSubSession> subsession;
    std::mutex mutex;
    std::vector<Frame> frames;

    // Runs on the subsession's receive thread. It describes the medium at the first frame, builds
    // the header from the notice words in Finish's order (kind, length, timestamp), and copies the
    // frame out under the lock.
    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* self = static_cast<Receiver*>(user);
        if (!self->medium.Described()) {
            self->medium.Describe(self->sdp);
        }
        const size_t bytes = self->medium.Finish(info->word[3], info->word[2], info->word[1]);
        std::lock_guard lock(self->mutex);
        const uint8_t* data = self->medium.Data();
        // The payload runs from byte 48 up to the count Finish returned.
        self->frames.push_back({LoadFrameHeader(data), Bytes(data + 48, data + bytes)});
    }

    // Interleaved transport with the older library's tag rule; both targets point into the one
    // medium's payload area.
    explicit Receiver(SdpMedium described) : sdp(std::move(described)) {
        subsession = std::make_unique<CMediaSubSession>(sdp);
        MediaContext context;
        context.mode = TRANSPORT_INTERLEAVED;
        context.tagRule = &MirrasolRebuildTag;
        context.video = context.audio = medium.Target();
        context.callback.user = this;
        context.callback.fn1 = &OnNotice;
        context.rtpParams.pollWaitCapMs = 10;
        EXPECT_EQ(subsession->StartRtp(context, std::make_unique<rtp::FakeTransmitter>(link)), 0);
    }
    // Stops reception in the destructor body, before any member is destroyed. frames and mutex are
    // declared after subsession, so they would be destroyed first while a notice could still
    // arrive.
    ~Receiver() { subsession->StopRtp(); }

    void Send(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload, uint8_t pt = 96) {
        Bytes packet(12 + payload.size());
        // Builds a 12-byte RTP header with a fixed SSRC, then the payload, and injects it as one
        // packet.
        rtp::WriteRtpHeader(packet.data(), pt, marker, seq, ts, 0x1234);
        std::copy(payload.begin(), payload.end(), packet.begin() + 12);
        link->Inject(packet, false);
    }
    // Waits for count frames in all, then a little longer to show none more came.
    std::vector<Frame> Frames(size_t count) {
        // Polls every 5 ms for up to 2000 rounds (about 10 s). The extra 50 ms then lets any
        // surplus frame show up in the count.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (frames.size() >= count) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        return frames;
    }
};

// Sets only name, codec, payload type and clock rate; tests add fmtp fields or size lines as
// needed.
SdpMedium Described(const char* medium, const char* codec, uint8_t pt, uint32_t clock) {
    SdpMedium sdp;
    sdp.mediumName = medium;
    sdp.codecName = codec;
    sdp.payloadType = pt;
    sdp.clockRate = clock;
    return sdp;
}

Bytes Nal(uint8_t header, size_t size) {
    // The NAL header byte followed by 0x55 filler.
    Bytes nal(size, 0x55);
    nal[0] = header;
    return nal;
}

Bytes StartCode(const Bytes& nal) {
    // Prefixes the 4-byte start code 00 00 00 01 that rebuilt frames carry.
    Bytes out(4 + nal.size());
    out[3] = 1;
    std::copy(nal.begin(), nal.end(), out.begin() + 4);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A key frame gets the description's sets in front of it. The key-frame count of 1 set by the IDR
// stays 1 on the following slice. Medium 2 marks video, and channels stay 0.
TEST(MirrasolFrames, H264KeyFrameGetsParameterSetsSizeAndCount) {
    SdpMedium sdp = Described("video", "H264", 96, 90000);
    sdp.fmtp.spropParameterSets = kSprop;
    Receiver r(sdp);
    const Bytes idr = Nal(0x65, 300);
    const Bytes slice = Nal(0x41, 200);
    r.Send(10, 3000, true, idr);
    r.Send(11, 6000, true, slice);
    auto frames = r.Frames(2);
    ASSERT_EQ(frames.size(), 2u);

    const MEDIA_FRAME_HEADER& key = frames[0].header;
    EXPECT_EQ(key.kind, 1);
    EXPECT_EQ(key.medium, 2);
    EXPECT_EQ(key.fourcc, kFourCCH264);
    EXPECT_EQ(key.widthOrRate, 1920);  // from the description's sequence parameter set
    EXPECT_EQ(key.heightOrFormat, 1080);
    EXPECT_EQ(key.keyFrameCount, 1u);
    EXPECT_EQ(key.timestamp, 3000u);
    EXPECT_EQ(key.channels, 0);
    EXPECT_EQ(frames[0].payload, Join({StartCode(kSps), StartCode(kPps), StartCode(idr)}));
    EXPECT_EQ(key.length, frames[0].payload.size());

    EXPECT_EQ(frames[1].header.kind, 2);
    EXPECT_EQ(frames[1].header.keyFrameCount, 1u);
    EXPECT_EQ(frames[1].payload, StartCode(slice));
}

// The stream's own sets, not the description's: the key frame they lead carries them and the
// size they give, whatever the description held, and later key frames keep both.
TEST(MirrasolFrames, SizeFollowsTheSetsInTheStream) {
    const Bytes cif = {
        0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x60, 0x96, 0xc0, 0x44, 0x00, 0x00,
        0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x50, 0xa6, 0x58};  // 352x288
    const Bytes idr = Nal(0x65, 300);
    struct Case {
        const char* name;
        const char* sprop;
    };
    for (const Case& c : {Case{"description of another size", kSprop},
                          Case{"description with no parameter sets", "EjRWeA==,q83v"}}) {
        SCOPED_TRACE(c.name);
        SdpMedium sdp = Described("video", "H264", 96, 90000);
        sdp.fmtp.spropParameterSets = c.sprop;
        Receiver r(sdp);
        // A P frame before any key frame. Next come the sets and an IDR in three packets with one
        // timestamp, the marker on the last, then a second IDR alone.
        r.Send(10, 3000, true, Nal(0x41, 200));
        r.Send(11, 6000, false, cif);
        r.Send(12, 6000, false, kPps);
        r.Send(13, 6000, true, idr);
        r.Send(14, 9000, true, idr);
        auto frames = r.Frames(3);
        // The last two frames are the key frames, whether or not the leading P frame was handed
        // on.
        const size_t first = frames.size() - 2;  // the P frame goes only after a key frame
        ASSERT_GE(frames.size(), 2u);
        for (size_t i = first; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].header.kind, 1);
            EXPECT_EQ(frames[i].header.widthOrRate, 352);
            EXPECT_EQ(frames[i].header.heightOrFormat, 288);
            EXPECT_EQ(frames[i].payload, Join({StartCode(cif), StartCode(kPps), StartCode(idr)}));
        }
    }
}

TEST(MirrasolFrames, VideoWaitsForTheNextKeyFrameAfterAGap) {
    SdpMedium sdp = Described("video", "H264", 96, 90000);
    sdp.fmtp.spropParameterSets = kSprop;
    Receiver r(sdp);
    r.Send(1, 3000, true, Nal(0x65, 100));
    r.Send(2, 6000, true, Nal(0x41, 100));
    // 3 is lost: the frames that depend on it are not handed on.
    r.Send(4, 9000, true, Nal(0x41, 100));
    r.Send(5, 12000, true, Nal(0x41, 100));
    r.Send(6, 15000, true, Nal(0x65, 100));
    // Three frames are expected: the two before the gap and the next IDR, counted as the second
    // key frame.
    auto frames = r.Frames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.timestamp, 3000u);
    EXPECT_EQ(frames[1].header.timestamp, 6000u);
    EXPECT_EQ(frames[2].header.timestamp, 15000u);
    EXPECT_EQ(frames[2].header.kind, 1);
    EXPECT_EQ(frames[2].header.keyFrameCount, 2u);
}

TEST(MirrasolFrames, Mpeg4PredictedFrameIsNoKeyFrame) {
    SdpMedium sdp = Described("video", "MP4V-ES", 96, 90000);
    sdp.fmtp.config = "000001b001000001b58913000001000000012000c48d8800cd1604481443";
    // The configuration is hex text; its VOL gives the size checked below.
    Receiver r(sdp);
    // The top two bits after 0xB6 are the coding type: 0x10 gives 0, a key frame, and 0x50 gives
    // 1, a predicted one.
    r.Send(1, 3000, true, {0x00, 0x00, 0x01, 0xB6, 0x10, 0x22, 0x33, 0x44});  // I-VOP
    r.Send(2, 6000, true, {0x00, 0x00, 0x01, 0xB6, 0x50, 0x22, 0x33, 0x44});  // P-VOP
    auto frames = r.Frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].header.fourcc, kFourCCM4s2);
    EXPECT_EQ(frames[0].header.kind, 1);
    EXPECT_EQ(frames[0].header.keyFrameCount, 1u);
    EXPECT_EQ(frames[0].header.widthOrRate, 704);  // from the configuration's VOL
    EXPECT_EQ(frames[0].header.heightOrFormat, 576);
    EXPECT_EQ(frames[1].header.kind, 2);
    EXPECT_EQ(frames[1].header.keyFrameCount, 1u);
}

TEST(MirrasolFrames, AudioHeaderByTag) {
    struct Case {
        const char* codec;
        uint8_t pt;
        uint32_t fourcc;
        uint16_t format;
        uint8_t delivered = 0x12;  // what the sent 0x12 octets arrive as
    };
    // AAL2 G.726 comes in the plain packing: at 4 bits a code word, each octet's halves swap.
    for (const Case& c :
         {Case{"PCMU", 0, kFourCCPcmu, 16}, Case{"PCMA", 8, kFourCCPcma, 16},
          Case{"G726-32", 97, kFourCCG726, 32}, Case{"AAL2-G726-32", 97, kFourCCG726, 32, 0x21},
          Case{"", 96, kFourCCG711, 16}, Case{"L16", 96, kFourCCG711, 0}}) {
        SCOPED_TRACE(c.codec);
        // Only the second frame is checked: it should give rate 8000 as widthOrRate, the tag's
        // format as heightOrFormat, one channel and no key-frame count.
        SdpMedium sdp = Described("audio", c.codec, c.pt, 8000);
        Receiver r(sdp);
        // The first packet, 160 bytes at timestamp 160, starts the stream; its frame is waited for
        // but not examined.
        r.Send(7, 160, false, Bytes(160, 0x11), c.pt);
        r.Send(8, 320, false, Bytes(80, 0x12), c.pt);
        auto frames = r.Frames(2);
        ASSERT_EQ(frames.size(), 2u);
        const MEDIA_FRAME_HEADER& h = frames[1].header;
        EXPECT_EQ(h.kind, 1);
        EXPECT_EQ(h.medium, 1);
        EXPECT_EQ(h.fourcc, c.fourcc);
        EXPECT_EQ(h.heightOrFormat, c.format);
        EXPECT_EQ(h.widthOrRate, 8000);
        EXPECT_EQ(h.channels, 1);
        EXPECT_EQ(h.audioLaw, 0);
        EXPECT_EQ(h.keyFrameCount, 0u);
        EXPECT_EQ(h.timestamp, 320u);
        EXPECT_EQ(frames[1].payload, Bytes(80, c.delivered));
    }
}

// The word at offset 20 is channel count << 16 (the viewer puts its law in the low half): a host
// reads the count from the header's channels field, and the bytes stay where they were.
TEST(MirrasolFrames, AudioChannelCountIsTheHighHalfOfTheWordAtOffset20) {
    for (const uint16_t channels : {1, 2}) {
        uint8_t bytes[sizeof(MEDIA_FRAME_HEADER)];
        StoreFrameHeader(bytes, MirrasolAudioHeader(kFourCCPcmu, 160, 16, 8000, channels, 320));
        // channels << 16 stored little-endian gives 00 00 ch 00. For example, 2 becomes
        // 0x00020000, stored as 00 00 02 00, and the law half stays 0.
        const uint8_t expected[] = {0x00, 0x00, static_cast<uint8_t>(channels), 0x00};
        EXPECT_EQ(Bytes(bytes + 20, bytes + 24), Bytes(expected, expected + 4));
        const MEDIA_FRAME_HEADER h = LoadFrameHeader(bytes);
        EXPECT_EQ(h.channels, channels);
        EXPECT_EQ(h.audioLaw, 0);
    }
}

TEST(MirrasolFrames, SizeLinesOfTheDescriptionWinOverTheParameterSet) {
    SdpMedium sdp = Described("video", "H264", 96, 90000);
    sdp.fmtp.spropParameterSets = kSprop;
    // The explicit width and height are kept even though the sets give another size.
    sdp.width = 704;
    sdp.height = 576;
    MirrasolMedium medium(0x100000);
    medium.Describe(sdp);
    EXPECT_EQ(medium.Width(), 704);
    EXPECT_EQ(medium.Height(), 576);
    // An odd-length configuration is none: the size stays unknown, nothing is parsed.
    sdp = Described("video", "MP4V-ES", 96, 90000);
    // This text is one digit shorter than the earlier configuration, so DecodeHexText refuses it.
    sdp.fmtp.config = "000001b001000001b58913000001000000012000c48d8800cd160448144";
    // Reset clears the size learned above, so a zero width can only come from this description.
    medium.Reset();
    medium.Describe(sdp);
    EXPECT_EQ(medium.Width(), 0);
    // The tag is still set even though the size is not.
    EXPECT_EQ(medium.FourCC(), kFourCCM4s2);
}

}  // namespace
}  // namespace streaming
