/*
 * Checks the viewer's channel rules through small, table-driven tests. The rules covered are
 * fitting a picture into a canvas, building the event caption, the once-per-second statistics
 * line, spacing of record times, and the header bytes of a talk frame. Each row pins an exact
 * output, so the tables also record the rounding, padding and ordering the rules must keep. The
 * talk-frame helper calls TalkFrame, FrameRecordBytes and WriteFrameRecord in that order, then
 * copies the header back out of the written record.
 */
#include "viewer/core/channel_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream_records.h"
#include "viewer/core/frame_record.h"

namespace viewer {
namespace {

TEST(ChannelRules, Letterbox) {
    // One row: canvas width and height, picture width and height, and the expected rectangle,
    // which the rows give as left, top, right and bottom edges.
    struct Case {
        uint32_t cw, ch, pw, ph;
        PictureRect out;
    };
    // For 800x500 with 640x480, the height limits: the width is 500*640/480 = 666, so the left
    // edge is (800-666)/2 = 67 and the right is 733. For 800x800 the width limits: the height is
    // 600, with a top of 100. A one-pixel surplus (641 wide) and a zero picture side both fill the
    // whole canvas. For 7680x4320 with 3840x2800, the width is 4320*3840/2800 = 5924 and the left
    // edge is 878.
    for (const Case& c : {
             Case{800, 500, 640, 480, {67, 0, 733, 500}},
             Case{800, 600, 640, 480, {0, 0, 800, 600}},
             Case{800, 800, 640, 480, {0, 100, 800, 700}},
             Case{641, 480, 640, 480, {0, 0, 641, 480}},
             Case{800, 500, 0, 480, {0, 0, 800, 500}},
             Case{800, 500, 640, 0, {0, 0, 800, 500}},
             Case{3840, 2160, 3840, 2160, {0, 0, 3840, 2160}},
             Case{7680, 4320, 3840, 2800, {878, 0, 6802, 4320}},
         }) {
        // The canvas size is streamed so that a failing row can be told apart from the others.
        EXPECT_EQ(Letterbox(c.cw, c.ch, c.pw, c.ph), c.out) << c.cw << "x" << c.ch;
    }
}

// The first state field acts as a bit mask (1, 2, 4 give Cr, Mr, Sr). The second and third fields
// add Me or Se only when their matching bit is clear, and the flag appends Re.
TEST(ChannelRules, EventCaption) {
    struct Case {
        EventCaptionState state;
        const char* text;
    };
    for (const Case& c : {
             Case{{0, 0, 0, false}, "EVENT : "},
             Case{{1, 0, 0, false}, "EVENT : Cr"},
             Case{{3, 0, 0, false}, "EVENT : CrMr"},
             Case{{0, 1, 0, false}, "EVENT : Me"},
             Case{{2, 1, 0, false}, "EVENT : Mr"},
             Case{{4, 0, 1, false}, "EVENT : Sr"},
             Case{{0, 0, 1, true}, "EVENT : SeRe"},
             Case{{7, 1, 1, true}, "EVENT : CrMrSrRe"},
         }) {
        EXPECT_EQ(FormatEventCaption(c.state), c.text);
    }
}

// Each frame is 4000 bytes at 40 ms spacing, so frames from 10,000 to 10,960 make 25 in the
// second. The line printed at 11,000 shows 25 fps and 25*4000*8/1024 = 781 kbps, zero-padded to
// four digits.
TEST(ChannelRules, StatisticsLineCountsOneSecond) {
    StreamStatistics stats;
    // The first frame opens second 10 after nothing: a line of zeros the caller may show.
    EXPECT_EQ(stats.OnVideoFrame(10'000, 1280, 720, 4000, true), " 1280X720, 0fps, 0000kbps");
    // Frames inside the open second return no line at all.
    for (int i = 1; i < 25; ++i) {
        EXPECT_FALSE(stats.OnVideoFrame(10'000 + i * 40, 1280, 720, 4000, true));
    }
    EXPECT_EQ(stats.OnVideoFrame(11'000, 1280, 720, 4000, true), " 1280X720, 25fps, 0781kbps");
}

// Times here are in 90,000-per-second ticks, so 900,000 ticks fall at second 10.
TEST(ChannelRules, StatisticsOffStillRestartsTheCounters) {
    StreamStatistics stats;
    stats.OnVideoFrame(VideoTimeMs(900'000), 640, 480, 1000, false);
    stats.OnVideoFrame(VideoTimeMs(900'000 + 45'000), 640, 480, 1000, false);
    // 90,000 ticks after the first frame: one new second, seen with the line off.
    EXPECT_FALSE(stats.OnVideoFrame(VideoTimeMs(990'000), 640, 480, 1000, false));
    // Only the frame at 990,000 falls in the restarted second, so the line reads 1 fps and
    // 1000*8/1024 = 7 kbps. Without the restart, the first two frames would be counted too.
    EXPECT_EQ(stats.OnVideoFrame(VideoTimeMs(1'080'000), 640, 480, 1000, true),
              " 640X480, 1fps, 0007kbps");
}

// Each returned time is the later of the clock and the previous result plus 30 ms.
TEST(ChannelRules, RecordTimesAreThirtyMillisecondsApart) {
    RecordTimeSpacer spacer;
    const std::vector<uint64_t> now = {5000, 5010, 5020, 5100, 4000, 5200};
    std::vector<uint64_t> got;
    for (uint64_t t : now) {
        got.push_back(spacer.Next(t));
    }
    // 5010 and 5020 are pushed to 5030 and 5060. 5100 is already past 5090, so it stands. The
    // backwards clock 4000 still gets 5130, and 5200 clears 5160.
    EXPECT_EQ(got, (std::vector<uint64_t>{5000, 5030, 5060, 5100, 5130, 5200}));
}

// The talk frame's header as the talk-back queue holds it.
MEDIA_FRAME_HEADER TalkFrameHeader(uint32_t payloadBytes, uint32_t rate, uint32_t bits,
                                   uint32_t fourcc) {
    // Zeroed PCM is enough, because only the header is read back.
    const std::vector<uint8_t> pcm(payloadBytes, 0);
    const MediaFrame frame = TalkFrame(pcm, rate, bits, fourcc);
    std::vector<uint8_t> record(FrameRecordBytes(frame));
    WriteFrameRecord(frame, record.data());
    MEDIA_FRAME_HEADER h;
    // The header is copied out with memcpy, since the record buffer has no alignment guarantee for
    // MEDIA_FRAME_HEADER.
    std::memcpy(&h, record.data(), sizeof h);
    return h;
}

// The header is 48 bytes. Only the first 24 carry fields for a talk frame, and the rest must be
// zero.
TEST(ChannelRules, TalkFrameHeaderBytes) {
    const MEDIA_FRAME_HEADER h = TalkFrameHeader(1000, 8000, 16, FourccWord("PCMU"));
    uint8_t bytes[48];
    std::memcpy(bytes, &h, sizeof bytes);
    const uint8_t expected[24] = {
        0x01, 0x00, 0x01, 0x00,  // key flag 1, audio
        'g',  '7',  '1',  '1',   //
        0xe8, 0x03, 0x00, 0x00,  // 1000 bytes
        0x10, 0x00, 0x40, 0x1f,  // 16 bits, 8000 Hz
        0x00, 0x00, 0x00, 0x00,  // flags
        0x01, 0x00, 0x01, 0x00,  // mu-law
    };
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    // Bytes 24 to 47 must stay zero for talk frames.
    for (size_t i = 24; i < 48; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    // PCMA gives law 0, against 1 for PCMU above, and both are mono.
    const MEDIA_FRAME_HEADER aLaw = TalkFrameHeader(10, 8000, 16, FourccWord("PCMA"));
    EXPECT_EQ(aLaw.channels, 1);
    EXPECT_EQ(aLaw.audioLaw, 0);
}

}  // namespace
}  // namespace viewer
