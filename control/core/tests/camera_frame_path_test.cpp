// Frames on their way from the library's callback to the connection: what is delivered, and
// the header bytes in front of each, read back by offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "control/core/camera_frame_path.h"

namespace control {
namespace {

// Frame kind passed by Audio(). Its upper half, 8000, is what the audio header shows at offset 14
// in HeaderFieldsByOffset.
constexpr uint32_t kAudioKind = (8000u << 16) | 1u;
// Start of the fake clock, in milliseconds. It is a multiple of 1000, so it falls on a wall-second
// boundary, which FiguresPerWallSecondStartWithZero relies on.
constexpr uint64_t kWall = 63'900'000'000'000;

// One DeliverFrame call as the sink saw it. Header and payload are copied out, so frames built
// later in the fixture's reused buffers cannot change a record.
struct Delivered {
    int channel;
    std::vector<uint8_t> bytes;  // empty: a sign of life only
};

struct Notice {
    int channel;
    uint32_t code;
    uint32_t value;  // what the notice pointed at, read during the call
};

class RecordingSink : public ChannelSink {
public:
    // The payload length is read from header offset 8 with memcpy, so the copy is exactly the
    // header plus the payload. A null frame is recorded with empty bytes.
    void DeliverFrame(int channel, const uint8_t* frame) override {
        Delivered d{channel, {}};
        if (frame != nullptr) {
            uint32_t length;
            std::memcpy(&length, frame + 8, 4);
            d.bytes.assign(frame, frame + kFrameHeaderBytes + length);
        }
        frames.push_back(d);
    }
    void StatusNotice(int channel, uint32_t code, uintptr_t value) override {
        // The value is taken as the address of a uint32_t and dereferenced at once.
        notices.push_back({channel, code, *reinterpret_cast<const uint32_t*>(value)});
    }
    // Events and connect failures are not exercised by these tests and are ignored.
    void EventNotice(uint32_t, uintptr_t) override {}
    void ConnectFailed(int, uint32_t, const char*) override {}

    std::vector<Delivered> frames;
    std::vector<Notice> notices;
};

// memcpy reads the T at any byte offset without an aligned access, in host byte order.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class FramePathTest : public ::testing::Test {
protected:
    FramePathTest() {
        // Frames take their wall time from the member now, which each test moves by hand.
        services.nowMs = [this] { return now; };
        // Each probe is recorded with the fifth payload byte, the mark Video writes, so a test can
        // tell which frame was probed. The answer packs the width in the upper 16 bits and the
        // height in the lower, as HeaderFieldsByOffset reads them back at offsets 14 and 12.
        services.probeVideoSize = [this](uint32_t fourcc, const uint8_t* frame, size_t length) {
            probes.push_back({fourcc, static_cast<uint32_t>(length), frame[4]});
            return probeAnswer;
        };
    }
    // A frame whose payload's fifth byte tells which it was.
    void Video(uint32_t rtp, uint32_t kind, uint8_t mark, uint32_t length = 100) {
        // The buffer is shared by every call, so the payload is cleared first. The first
        // kFrameHeaderBytes are left free for the header the path puts in front.
        std::memset(video.data() + kFrameHeaderBytes, 0, length);
        video[kFrameHeaderBytes + 4] = mark;
        // The info carries the fourcc, the RTP time stamp, the payload length and the kind, in
        // that order. The whole buffer size is passed as the room for header plus payload.
        path.OnVideo(video.data(), video.size(), StreamFrameInfo{{kFourCcH264, rtp, length, kind}});
    }
    void Audio(uint32_t length = 160) {
        // The audio buffer is 1024 bytes, and a payload that fills all of it is dropped, as
        // FrameLongerThanItsBufferIsDropped shows.
        path.OnAudio(audio.data(), audio.size(),
                     StreamFrameInfo{{kFourCcG711, 0, length, kAudioKind}});
    }

    struct Probe {
        uint32_t fourcc;
        uint32_t length;
        uint8_t mark;
    };
    uint64_t now = kWall;
    // Zero means the probe cannot tell the picture size yet.
    uint32_t probeAnswer = 0;
    std::vector<Probe> probes;
    CameraServices services;
    RecordingSink sink;
    std::vector<uint8_t> video = std::vector<uint8_t>(4096);
    std::vector<uint8_t> audio = std::vector<uint8_t>(1024);
    // Declared after sink and services, so both are constructed before the path. Channel 2 is the
    // one its notices carry.
    CameraFramePath path{2, sink, services};
};

TEST_F(FramePathTest, LeadingPFrameIsNotDeliveredAndKeyFramesAreCountedFromOne) {
    // A P frame before any key frame arrives only as a null frame. Key frames are counted from 1
    // at offset 28, and a P frame carries the count of the key frame before it, giving 1, 1, 2
    // below.
    Video(0, 2, 'p');
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_TRUE(sink.frames[0].bytes.empty()) << "only a sign of life";
    Video(3600, 1, 'k');
    Video(7200, 2, 'p');
    Video(10800, 1, 'k');
    ASSERT_EQ(sink.frames.size(), 4u);
    EXPECT_EQ(At<uint32_t>(sink.frames[1].bytes, 28), 1u);
    EXPECT_EQ(At<uint32_t>(sink.frames[2].bytes, 28), 1u);
    EXPECT_EQ(At<uint32_t>(sink.frames[3].bytes, 28), 2u);
    path.Reset();  // a new connection: it must start with a key frame again
    Video(0, 2, 'p');
    EXPECT_TRUE(sink.frames.back().bytes.empty());
}

TEST_F(FramePathTest, AudioBeforeTheFirstVideoFrameIsDropped) {
    // Audio is dropped without any sign of life until a video frame has been delivered. The P
    // frame that only signals life does not count.
    Audio();
    EXPECT_TRUE(sink.frames.empty());
    Video(0, 2, 'p');  // not delivered, stamps nothing
    Audio();
    ASSERT_EQ(sink.frames.size(), 1u);
    Video(90'000, 1, 'k');
    now += 30;
    Audio(160);
    ASSERT_EQ(sink.frames.size(), 3u);
    // The audio is stamped with the key frame's kWall, although now has moved 30 ms on since then.
    EXPECT_EQ(At<uint64_t>(sink.frames[2].bytes, 32), kWall) << "the last video frame's wall";
    EXPECT_EQ(At<uint64_t>(sink.frames[2].bytes, 40), kWall) << "and its presentation time";
}

TEST_F(FramePathTest, HeaderFieldsByOffset) {
    probeAnswer = (320u << 16) | 240u;
    Video(1000, 1, 'k', 1234);
    now += 55;
    Video(1000 + 3600, 2, 'p', 99);
    now += 40;
    Video(500, 2, 'p', 77);  // backwards: the clock restarts
    Audio(160);
    ASSERT_EQ(sink.frames.size(), 4u);
    struct Expected {
        uint16_t kind, medium;
        uint32_t fourcc, length;
        uint16_t height, width;
        uint32_t flags, channels, keyCount;
        uint64_t wall, pts;
    };
    // The key frame at RTP 1000 sets both times to kWall. 3600 ticks at 90 kHz are 40 ms, so the
    // next pts is kWall+40 while its wall is kWall+55. RTP 500 is behind, so the pts restarts at
    // the wall kWall+95 and the low flag bit is set. The probed 320x240 stays on the P frames.
    // Medium 2 and 1 agree with ClassifyFourCC for H.264 and G.711.
    const Expected expected[] = {
        {1, 2, kFourCcH264, 1234, 240, 320, 0x0200'0000, 0, 1, kWall, kWall},
        {2, 2, kFourCcH264, 99, 240, 320, 0x0200'0000, 0, 1, kWall + 55, kWall + 40},
        {2, 2, kFourCcH264, 77, 240, 320, 0x0200'0001, 0, 1, kWall + 95, kWall + 95},
        {1, 1, kFourCcG711, 160, 16, 8000, 0x0200'0000, 0, 0, kWall + 95, kWall + 95},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& b = sink.frames[i].bytes;
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        // The delivered size must equal the header plus the payload length, so every At below
        // reads inside the copy.
        ASSERT_EQ(b.size(), kFrameHeaderBytes + e.length);
        EXPECT_EQ(At<uint16_t>(b, 0), e.kind);
        EXPECT_EQ(At<uint16_t>(b, 2), e.medium);
        EXPECT_EQ(At<uint32_t>(b, 4), e.fourcc);
        EXPECT_EQ(At<uint32_t>(b, 8), e.length);
        EXPECT_EQ(At<uint16_t>(b, 12), e.height);
        EXPECT_EQ(At<uint16_t>(b, 14), e.width);
        EXPECT_EQ(At<uint32_t>(b, 16), e.flags);
        EXPECT_EQ(At<uint32_t>(b, 20), e.channels);
        EXPECT_EQ(At<uint32_t>(b, 28), e.keyCount);
        EXPECT_EQ(At<uint64_t>(b, 32), e.wall);
        EXPECT_EQ(At<uint64_t>(b, 40), e.pts);
    }
}

TEST_F(FramePathTest, PictureIsProbedOnKeyFramesOnlyUntilKnown) {
    // 'a' is probed while the answer is zero. The P frames 'b' and 'c' are not probed. 'd' is
    // probed and answers 640x480, and 'e' is not probed because the size is now known.
    Video(0, 1, 'a');  // the probe cannot tell yet
    Video(3600, 2, 'b');
    Video(7200, 2, 'c');
    probeAnswer = (640u << 16) | 480u;
    Video(10800, 1, 'd');
    Video(14400, 1, 'e');
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].mark, 'a');
    EXPECT_EQ(probes[1].mark, 'd');
    EXPECT_EQ(probes[1].fourcc, kFourCcH264);
    // The probe gets the payload length, not header plus payload.
    EXPECT_EQ(probes[1].length, 100u);
    ASSERT_EQ(sink.notices.size(), 2u);
    // The size is told as notice 2 and followed by notice 5 carrying the fourcc.
    EXPECT_EQ(sink.notices[0].code, 2u);
    EXPECT_EQ(sink.notices[0].value, (640u << 16) | 480u);
    EXPECT_EQ(sink.notices[1].code, 5u);
    EXPECT_EQ(sink.notices[1].value, kFourCcH264);
    EXPECT_EQ(sink.notices[1].channel, 2);
}

// A key frame with another configuration in front (the camera's picture size was changed) is
// probed again: the new size is told and carried; the same configuration is not probed twice.
TEST_F(FramePathTest, AnotherConfigurationIsProbedAgainAndItsSizeTold) {
    // The byte sps sits inside the first of the three units, so the two values make two
    // configurations whose frames are otherwise identical.
    const auto key = [&](uint32_t rtp, uint8_t sps) {
        const std::vector<uint8_t> payload = {0, 0, 0,    1,    0x67, 0x42, sps, 0x1E,
                                              0, 0, 0,    1,    0x68, 0xCE, 0,   0,
                                              0, 1, 0x65, 0x88, 0x80, 0x40};
        std::copy(payload.begin(), payload.end(), video.begin() + kFrameHeaderBytes);
        path.OnVideo(video.data(), video.size(),
                     StreamFrameInfo{{kFourCcH264, rtp, static_cast<uint32_t>(payload.size()), 1}});
    };
    probeAnswer = (640u << 16) | 480u;
    key(0, 0xC0);
    key(3600, 0xC0);
    probeAnswer = (320u << 16) | 240u;
    key(7200, 0xC1);
    key(10800, 0xC1);
    // Each configuration is probed once, so the repeats at 3600 and 10800 are not probed. Notice 5
    // comes only after the first size. The changed size is told again as notice 2 and carried in
    // the header from the key frame at 7200 on.
    EXPECT_EQ(probes.size(), 2u);
    ASSERT_EQ(sink.notices.size(), 3u);
    EXPECT_EQ(sink.notices[0].value, (640u << 16) | 480u);
    EXPECT_EQ(sink.notices[1].code, 5u);
    EXPECT_EQ(sink.notices[2].code, 2u);
    EXPECT_EQ(sink.notices[2].value, (320u << 16) | 240u);
    ASSERT_EQ(sink.frames.size(), 4u);
    EXPECT_EQ(At<uint16_t>(sink.frames[1].bytes, 14), 640u);
    EXPECT_EQ(At<uint16_t>(sink.frames[2].bytes, 14), 320u);
    EXPECT_EQ(At<uint16_t>(sink.frames[3].bytes, 12), 240u);
}

TEST_F(FramePathTest, FiguresPerWallSecondStartWithZero) {
    now = kWall + 100;  // kWall is a whole second
    Video(0, 1, 'k', 10);
    now += 300;
    Video(3600, 2, 'p', 10);
    now += 300;
    Video(7200, 2, 'p', 10);
    EXPECT_TRUE(sink.notices.empty());
    // The first frame of a new second reports the partial second before it as 0 frames and 0 bits.
    // The 20- and 30-byte frames then give (20+30)·8 = 400 bits at kWall+2000, and the 40-byte
    // frame gives 320 at kWall+5000. Bits count payload bytes only.
    now = kWall + 1000;
    Video(10800, 2, 'p', 20);
    now += 500;
    Video(14400, 2, 'p', 30);
    now = kWall + 2000;
    Video(18000, 2, 'p', 40);
    now = kWall + 5000;  // seconds without frames are not reported
    Video(21600, 2, 'p', 40);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const Notice& n : sink.notices) {
        seen.push_back({n.code, n.value});
    }
    // Bits as they came each second; frames at the rate their 40-ms stamps tell.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {3, 0}, {4, 0}, {3, 25}, {4, 400}, {3, 25}, {4, 320}}));
}

// The stream line shows the camera's rate, told by the frames' own timestamps, however they
// arrive: a 25-fps camera whose frames come in bursts or late still reads 25. Without usable
// timestamps the arrivals per second are all there is to count.
TEST_F(FramePathTest, FrameRateComesFromTheFramesTimestamps) {
    struct Case {
        const char* what;
        uint32_t firstRtp;
        uint32_t rtpStep;                // 0: the camera stamps nothing
        uint64_t (*arrival)(int frame);  // ms after the first frame's arrival
        uint32_t rate;
    };
    // Bursts deliver seven frames at once every 280 ms. The wrap case starts 135000 ticks (1.5 s)
    // below the 32-bit limit, so stamps wrap about 38 frames in. 3000 ticks are 33.3 ms, which is
    // 30 fps. With a step of 0, every stamp is the same, and arrivals 100 ms apart count 10.
    const Case cases[] = {
        {"bursts of seven", 0, 3600, [](int i) -> uint64_t { return (i / 7 + 1) * 280 + 35; }, 25},
        {"jitter", 0, 3600, [](int i) -> uint64_t { return i * 40 + (i * 37) % 90; }, 25},
        {"the RTP clock wraps", 0xFFFF'FFFFu - 90 * 1500, 3600,
         [](int i) -> uint64_t { return (i / 5 + 1) * 200; }, 25},
        {"a 30-fps camera, late", 1234, 3000, [](int i) -> uint64_t { return i * 33 + 300; }, 30},
        {"no timestamps", 0, 0, [](int i) -> uint64_t { return i * 100; }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh path state and an empty notice list per case, so each first report is again a
        // partial second.
        path.Reset();
        sink.notices.clear();
        uint64_t last = 0;
        // 150 frames, six seconds at 25 fps, give at least four whole-second reports.
        for (int i = 0; i < 6 * 25; ++i) {
            // Arrivals never go back in time.
            last = std::max(last, c.arrival(i));
            now = kWall + last;
            // Only the first frame is a key frame, so every later P frame is delivered.
            Video(c.firstRtp + static_cast<uint32_t>(i) * c.rtpStep, i == 0 ? 1 : 2, 'v');
        }
        std::vector<uint32_t> rates;
        for (const Notice& n : sink.notices) {
            if (n.code == 3) {
                rates.push_back(n.value);
            }
        }
        ASSERT_GE(rates.size(), 4u);
        EXPECT_EQ(rates[0], 0u) << "the partial first second";
        for (size_t i = 1; i < rates.size(); ++i) {
            EXPECT_EQ(rates[i], c.rate) << "second " << i;
        }
    }
}

TEST_F(FramePathTest, FrameLongerThanItsBufferIsDropped) {
    // The length equals the whole buffer, leaving no room for the header, so this key frame is
    // dropped without being counted. Video then delivers the key frame counted as 1, and the
    // full-buffer audio is dropped too.
    path.OnVideo(video.data(), video.size(),
                 StreamFrameInfo{{kFourCcH264, 0, static_cast<uint32_t>(video.size()), 1}});
    Video(0, 1, 'k');
    path.OnAudio(
        audio.data(), audio.size(),
        StreamFrameInfo{{kFourCcG711, 0, static_cast<uint32_t>(audio.size()), kAudioKind}});
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(At<uint32_t>(sink.frames[0].bytes, 28), 1u) << "the dropped one counted nothing";
}

TEST(FourCcClasses, AsTheLibraryTagsThem) {
    // The classes are 2 for the video tags, 1 for the audio tags, 3 for META, and 0 for PCMU and
    // for tag zero. They are the values seen in the medium field at header offset 2.
    EXPECT_EQ(ClassifyFourCC(kFourCcH264), 2);
    EXPECT_EQ(ClassifyFourCC(0x47504A4D), 2);  // MJPG
    EXPECT_EQ(ClassifyFourCC(0x3447504D), 2);  // MPG4
    EXPECT_EQ(ClassifyFourCC(kFourCcG711), 1);
    EXPECT_EQ(ClassifyFourCC(0x36323767), 1);  // g726
    EXPECT_EQ(ClassifyFourCC(0x4154454D), 3);  // META
    EXPECT_EQ(ClassifyFourCC(kFourCcPcmu), 0);
    EXPECT_EQ(ClassifyFourCC(0), 0);
}

}  // namespace
}  // namespace control
