// The video window's rules without a window: the channel table the status reports keep, the
// overlay items and lines, the settings of a live view and the answers to the pipeline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/core/cap_net_client.h"
#include "control/core/channel_table.h"
#include "control/core/live_view_rules.h"
#include "control/core/media_pipeline.h"

namespace control {
namespace {

// A connection's status block with its own bytes.
struct Block {
    // Copies each byte into atomic arrays owned by this Block and points the status block at them,
    // so the pointers the table reads stay valid for as long as the Block lives. channelCount is
    // the audio vector's size, which may be more than the table takes over.
    Block(uint32_t active, std::vector<uint8_t> audioBytes, std::vector<uint8_t> connectedBytes) {
        for (size_t i = 0; i < audioBytes.size(); ++i) {
            audio[i] = audioBytes[i];
            connected[i] = connectedBytes[i];
        }
        block.active = active;
        block.channelCount = static_cast<uint32_t>(audioBytes.size());
        block.audio = audio.data();
        block.connected = connected.data();
    }
    // Status reports pass an address as an integer. This one is the CameraStatusBlock's, so the
    // Block must still exist when Apply runs.
    uintptr_t Arg() { return reinterpret_cast<uintptr_t>(&block); }
    std::array<std::atomic<uint8_t>, 8> audio{};
    std::array<std::atomic<uint8_t>, 8> connected{};
    CameraStatusBlock block;
};

// One-word reports also pass the word by address. A temporary bound to word lives until the end of
// the full expression, which covers the Apply call it is written in.
uintptr_t WordArg(const uint32_t& word) {
    return reinterpret_cast<uintptr_t>(&word);
}

// A connect report takes over the block's active flag, its channel count and each channel's
// connected byte as that channel's up flag. The picture size set here is checked later, to show
// that going inactive keeps the figures.
TEST(ChannelTableTest, ConnectReportsCopyTheStatusAndMarkEachChannel) {
    ChannelTable table;
    Block two(1, {0, 0}, {1, 0});
    EXPECT_TRUE(table.Apply(kStatusConnect, 0, two.Arg()));
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.Count(), 2u);
    // Channel 0 was connected (1) and channel 1 was not (0), while both audio bytes are 0. So up
    // follows the connected bytes, not the audio ones.
    EXPECT_EQ(table.Figures(0).up, 1u);
    EXPECT_EQ(table.Figures(1).up, 0u);
    // Width sits in the high 16 bits and height in the low: 320 << 16 | 240 = 0x014000F0.
    const uint32_t size = (320u << 16) | 240u;
    ASSERT_TRUE(table.Apply(kStatusPictureSize, 0, WordArg(size)));

    // The same report again still counts as a change; an inactive one takes every channel down
    // but keeps the figures.
    EXPECT_TRUE(table.Apply(kStatusReconnect, 0, two.Arg()));
    // Every audio and connected byte is 1, yet each up flag must read 0. An inactive block
    // overrides what the connected bytes say.
    Block down(0, {1, 1}, {1, 1});
    EXPECT_TRUE(table.Apply(kStatusReconnect, 0, down.Arg()));
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Figures(0).up, 0u);
    EXPECT_EQ(table.Figures(1).up, 0u);
    EXPECT_EQ(table.Figures(0).pictureSize, size);

    // More channels than a connection has are not taken over.
    Block many(1, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1});
    // Five channels are reported. The table caps its own count and the channelCount of its status
    // copy at kMaxCameraChannels, and Apply still reports a change.
    EXPECT_TRUE(table.Apply(kStatusConnect, 0, many.Arg()));
    EXPECT_EQ(table.Count(), kMaxCameraChannels);
    // Status() is the table's own copy of the block, so the cap has to reach it as well, not only
    // Count().
    EXPECT_EQ(table.Status().channelCount.load(), kMaxCameraChannels);
}

// Each case starts from a fresh, active, one-channel table whose figures are set to start. It then
// applies one report, checks the return value and reads one field back.
TEST(ChannelTableTest, FigureReportsFollowTheirRules) {
    struct Case {
        const char* what;
        bool active;
        uint32_t code;
        uint32_t channel;
        bool nullValue;
        uint32_t value;
        bool changed;
        // Pointer to the ChannelFigures member a case checks, read with .* so that one loop covers
        // every field.
        uint32_t ChannelFigures::*field;
        uint32_t expected;
    };
    // Every figure starts at this value, so the "same size", "inactive", "unknown code" and "error
    // text" cases can show the field was left alone.
    const uint32_t start = 7;
    // An equal value returns false. A null size clears the field and counts as a change. A channel
    // past the count refuses the report and reads as 0. Code 6 and an error text change nothing.
    const Case cases[] = {
        {"size", true, kStatusPictureSize, 0, false, 0x01400F0, true, &ChannelFigures::pictureSize,
         0x01400F0},
        {"same size", true, kStatusPictureSize, 0, false, start, false,
         &ChannelFigures::pictureSize, start},
        {"null size", true, kStatusPictureSize, 0, true, 0, true, &ChannelFigures::pictureSize, 0},
        {"frames", true, kStatusFrameRate, 0, false, 25, true, &ChannelFigures::framesPerSecond,
         25},
        {"bits", true, kStatusBitRate, 0, false, 800000, true, &ChannelFigures::bitsPerSecond,
         800000},
        {"fourcc", true, kStatusFourCC, 0, false, 0x34363248, true, &ChannelFigures::fourcc,
         0x34363248},
        {"motion", true, kStatusMotion, 0, false, 1, true, &ChannelFigures::motion, 1},
        {"inactive", false, kStatusPictureSize, 0, false, 5, false, &ChannelFigures::pictureSize,
         start},
        {"channel beyond count", true, kStatusFrameRate, 1, false, 5, false,
         &ChannelFigures::framesPerSecond, 0},
        {"unknown code", true, 6, 0, false, 5, false, &ChannelFigures::framesPerSecond, start},
        {"error text", true, kStatusError, 0, true, 0, false, &ChannelFigures::motion, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelTable table;
        Block one(1, {1}, {1});
        table.Apply(kStatusConnect, 0, one.Arg());
        // Presets the figures through five raw report codes. The cases that expect start
        // afterwards in pictureSize, framesPerSecond and motion rely on these writes having
        // reached those fields.
        for (uint32_t code : {2u, 3u, 4u, 5u, 8u}) {
            table.Apply(code, 0, WordArg(start));
        }
        // The inactive case sends a second connect with active 0 after the figures were preset.
        // The figures keep start, and the size report that follows is refused.
        if (!c.active) {
            Block off(0, {0}, {0});
            table.Apply(kStatusConnect, 0, off.Arg());
        }
        // A null value is passed as address 0 instead of the address of a word.
        EXPECT_EQ(table.Apply(c.code, c.channel, c.nullValue ? 0 : WordArg(c.value)), c.changed);
        // In the "channel beyond count" case, Figures(1) on a one-channel table reads 0, so an
        // out-of-range channel reads as zero figures rather than failing.
        EXPECT_EQ(table.Figures(c.channel).*c.field, c.expected);
    }
}

// Sensor and relay reports carry a {mask, state} pair of words. The table keeps which inputs are
// known and their bits, and sets every channel's sensor or relay flag to whether any state bit is
// on.
TEST(ChannelTableTest, SensorAndRelayPairsChangeOnlyWhatTheirMaskNames) {
    ChannelTable table;
    // Sent before any connect: an inactive table refuses the pair and Apply returns false.
    const uint32_t early[2] = {1, 1};
    EXPECT_FALSE(table.Apply(kStatusSensor, 0, reinterpret_cast<uintptr_t>(early)))
        << "ignored while inactive";
    Block two(1, {1, 1}, {1, 1});
    table.Apply(kStatusConnect, 0, two.Arg());

    struct Step {
        uint32_t code;
        uint32_t mask;
        uint32_t state;
        bool changed;
        uint32_t known;
        uint32_t bits;
        uint32_t recordFlag;
    };
    // The steps run in order on one table, so known and bits build up from step to step. In the
    // fifth step only bits 0 to 3 of the mask count: 0x12 & 0xF = 0x2, and the state's matching
    // bit is 0x10 & 0x2 = 0. Input 1 therefore turns off, known stays 0x3, bits drop to 0 and the
    // record flags clear.
    const Step steps[] = {
        {kStatusSensor, 0, 0xF, false, 0, 0, 0},         // mask 0: nothing
        {kStatusSensor, 0x2, 0x2, true, 0x2, 0x2, 1},    // input 1 on
        {kStatusSensor, 0x2, 0x2, false, 0x2, 0x2, 1},   // the same again
        {kStatusSensor, 0x1, 0x0, true, 0x3, 0x2, 1},    // input 0 known off, 1 still on
        {kStatusSensor, 0x12, 0x10, true, 0x3, 0x0, 0},  // only bits 0 to 3 count
        {kStatusRelay, 0x4, 0x4, true, 0x4, 0x4, 1},
    };
    for (const Step& s : steps) {
        // The pair is passed by address, mask first and state second.
        const uint32_t pair[2] = {s.mask, s.state};
        EXPECT_EQ(table.Apply(s.code, 0, reinterpret_cast<uintptr_t>(pair)), s.changed);
        const bool sensor = s.code == kStatusSensor;
        // The relay step reads RelayKnown and RelayState, which are kept apart from the sensor
        // ones. Its known is 0x4 alone, even after the sensor steps.
        EXPECT_EQ(sensor ? table.SensorKnown() : table.RelayKnown(), s.known);
        EXPECT_EQ(sensor ? table.SensorState() : table.RelayState(), s.bits);
        // Both channels carry the same flag, so a sensor or relay report marks every channel of
        // the connection.
        for (uint32_t channel : {0u, 1u}) {
            const ChannelFigures f = table.Figures(channel);
            EXPECT_EQ(sensor ? f.sensor : f.relay, s.recordFlag);
        }
    }
}

// Reports change the channel count on the connect thread while the video thread reads channel
// 0 and the frame thread writes its figures: a table that reallocated its records here would
// be read after it was freed.
TEST(ChannelTableTest, RecordsStayPutWhileReportsResizeTheTable) {
    ChannelTable table;
    // The address of the first record, kept to show that resizing never moves it.
    ChannelRecord* const first = table.Record(0);
    std::atomic<bool> stop{false};
    // Reads channel 0's figures in a loop while the main thread resizes the table. The sum only
    // gives the reads a use.
    std::thread reader([&] {
        uint64_t seen = 0;
        while (!stop) {
            seen += table.Figures(0).pictureSize;
        }
        EXPECT_GE(seen, 0u);
    });
    // Writes channel 0's picture size at the same time, taking the part of the frame thread.
    std::thread figures([&] {
        for (uint32_t i = 0; !stop; ++i) {
            table.Apply(kStatusPictureSize, 0, WordArg(i));
        }
    });
    // i % 3 makes the channel counts cycle through 1, 2 and 3, alternating connect and reconnect.
    // The table grows and shrinks 20000 times under both threads.
    for (int i = 0; i < 20000; ++i) {
        Block block(1, std::vector<uint8_t>(1 + i % 3, 1), std::vector<uint8_t>(1 + i % 3, 1));
        table.Apply(i % 2 ? kStatusConnect : kStatusReconnect, 0, block.Arg());
    }
    // Both loops test stop on every round, so setting it before the joins ends them.
    stop = true;
    reader.join();
    figures.join();
    // The first record has the same address after every resize: records stay in place rather than
    // being reallocated.
    EXPECT_EQ(table.Record(0), first);
}

// OverlayMask keeps a 32-bit hidden mask in which bit n hides item n. Set returns which audio
// icons it turned off. Item 6 with 0 hides bits 0 to 5 and both icons, item 6 with 1 leaves only
// the stream line's bit 0 hidden, and items 4 and 5 turn off the speaker and microphone icons.
TEST(OverlayMaskTest, ItemsHideAndShowAsTheirBitsSay) {
    struct Step {
        int item;
        int on;
        uint32_t hidden;
        OverlayMask::IconsOff off;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // A fresh mask hides only bit 0 (0x01). "speaker icon off" adds bit 4, giving 0x11. Item -1
    // keeps its low five bits, 31, giving 0x80000001. Item 7 on after the stream line was shown
    // keeps 0x00.
    const Case cases[] = {
        {"all off hides the stream line too", {{6, 0, 0x3F, {true, true}}}},
        {"all on keeps the stream line hidden", {{6, 0, 0x3F, {true, true}}, {6, 1, 0x01, {}}}},
        {"stream line on", {{0, 1, 0x00, {}}}},
        {"speaker icon off", {{4, 0, 0x11, {true, false}}}},
        {"microphone icon off", {{5, 0, 0x21, {false, true}}}},
        {"an item without a meaning keeps its bit", {{2, 0, 0x05, {}}, {2, 1, 0x01, {}}}},
        {"a negative item is its low five bits", {{-1, 0, 0x80000001u, {}}}},
        {"all on after the stream line was shown", {{0, 1, 0x00, {}}, {7, 1, 0x00, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayMask mask;
        // Get returns 0 for a hidden item, and the stream line starts hidden.
        EXPECT_EQ(mask.Get(0), 0);
        for (const Step& s : c.steps) {
            EXPECT_EQ(mask.Set(s.item, s.on), s.off);
            EXPECT_EQ(mask.Hidden(), s.hidden);
        }
    }
    // With bit 31 hidden by item -1, Get(-1) and Get(31) read the same bit, Get(32) wraps to item
    // 0, and the untouched item 3 reads 1 for shown.
    OverlayMask mask;
    mask.Set(-1, 0);
    EXPECT_EQ(mask.Get(-1), 0);
    EXPECT_EQ(mask.Get(31), 0);
    EXPECT_EQ(mask.Get(32), mask.Get(0));
    EXPECT_EQ(mask.Get(3), 1);
}

// Copies the line's text into a u16string so that EXPECT_EQ can compare and print it.
std::u16string Text(const OverlayLine& line) {
    return std::u16string(LineText(line));
}

// EventLine lists Rec, Mot, Sen and Rel for the figures that are set, each behind its overlay
// item. StreamLine is empty while item 0 is hidden, as it is by default, and otherwise reads width
// X height, fps and Kbps.
TEST(OverlayLinesTest, EventAndStreamLinesFromChannelZero) {
    ChannelFigures busy;
    busy.pictureSize = (1920u << 16) | 1080u;
    busy.framesPerSecond = 30;
    // Kbps is bits divided by 1024 and rounded down: 8389631 / 1024 = 8192, and the extra 1023 is
    // dropped.
    busy.bitsPerSecond = 8 * 1024 * 1024 + 1023;
    // A value of 2 still shows Rec.
    busy.recordedMedia = 2;
    busy.motion = 1;
    busy.sensor = 1;
    busy.relay = 1;
    ChannelFigures quiet;
    quiet.pictureSize = (320u << 16) | 240u;
    quiet.sensor = 1;

    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> osd;
        ChannelFigures figures;
        std::u16string event;
        std::u16string stream;
    };
    // Hiding item 3 drops Mot, Sen and Rel but keeps Rec, which only item 1 hides. Hiding item 6
    // leaves the "EVENT : " prefix alone.
    const Case cases[] = {
        {"defaults", {}, busy, u"EVENT : RecMotSenRel", u""},
        {"stream line shown", {{0, 1}}, busy, u"EVENT : RecMotSenRel", u"1920X1080,30fps,8192Kbps"},
        {"quiet channel", {{0, 1}}, quiet, u"EVENT : Sen", u"320X240,0fps,0Kbps"},
        {"recording hidden", {{1, 0}}, busy, u"EVENT : MotSenRel", u""},
        {"events hidden", {{3, 0}}, busy, u"EVENT : Rec", u""},
        {"everything hidden", {{6, 0}}, busy, u"EVENT : ", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayMask mask;
        for (const auto& [item, on] : c.osd) {
            mask.Set(item, on);
        }
        EXPECT_EQ(Text(EventLine(mask, c.figures)), c.event);
        EXPECT_EQ(Text(StreamLine(mask, c.figures)), c.stream);
    }
    // Figures no camera sends still fit the line and end it.
    ChannelFigures huge;
    // All-ones figures give the longest numbers the line can hold. The line must still fit them
    // and end in a zero.
    huge.pictureSize = 0xFFFFFFFF;
    huge.framesPerSecond = 0xFFFFFFFF;
    huge.bitsPerSecond = 0xFFFFFFFF;
    OverlayMask shown;
    shown.Set(0, 1);
    const OverlayLine line = StreamLine(shown, huge);
    EXPECT_EQ(line.back(), u'\0');
    EXPECT_FALSE(Text(line).empty());
}

// LiveViewSettings turns a target into CAMERA_SETTINGS. The name is the host followed by the RTSP
// port in brackets, transport is interleaved, audio is wanted, there is one channel, and the
// timeout fields keep their defaults.
TEST(LiveViewSettingsTest, FillsOneInterleavedChannelWithAudio) {
    // Fields in order: host, RTSP port, web port, user, password, stream names.
    const auto s = LiveViewSettings({"cam.example", 8554, 8080, "admin", "secret", "live/ch0"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->enabled, 1u);
    EXPECT_EQ(s->name, "cam.example(8554)");
    EXPECT_EQ(s->displayName, "");
    EXPECT_EQ(s->host, "cam.example");
    EXPECT_EQ(s->rtspPort, 8554u);
    EXPECT_EQ(s->webPort, 8080u);
    EXPECT_EQ(s->namingFlag, 2u);
    EXPECT_EQ(s->transport, TRANSPORT_INTERLEAVED);
    EXPECT_EQ(s->wantAudio, 1u);
    EXPECT_EQ(s->channelCount, 1u);
    EXPECT_EQ(s->user, "admin");
    EXPECT_EQ(s->password, "secret");
    EXPECT_EQ(s->streamNames, "live/ch0");
    // Compared against a default-built CAMERA_SETTINGS, so the check holds whatever the defaults
    // are.
    EXPECT_EQ(s->connectTimeout, CAMERA_SETTINGS{}.connectTimeout);
    EXPECT_EQ(s->resetHours, CAMERA_SETTINGS{}.resetHours);
}

// Host, user and password take up to 63 bytes and stream names up to 255. The RTSP port must be 1
// to 65535 and the web port 0 to 65535. An empty host is refused.
TEST(LiveViewSettingsTest, OverlongTextsNoHostAndPortsOutOfRangeAreRefused) {
    // 63 accepted and 64 refused bracket each text limit from both sides.
    const std::string longest(63, 'h');
    const std::string over(64, 'x');
    const std::string names(256, 's');
    const std::string longestNames(255, 's');
    struct Case {
        const char* what;
        LiveViewTarget target;
        bool accepted;
    };
    const Case cases[] = {
        {"longest host", {longest, 554, 80, "u", "p", "s"}, true},
        {"host", {over, 554, 80, "u", "p", "s"}, false},
        {"user", {"h", 554, 80, over, "p", "s"}, false},
        {"password", {"h", 554, 80, "u", over, "s"}, false},
        {"stream names", {"h", 554, 80, "u", "p", names}, false},
        {"longest stream names", {"h", 554, 80, "u", "p", longestNames}, true},
        {"no host", {"", 554, 80, "u", "p", "s"}, false},
        {"RTSP port 0", {"h", 0, 80, "u", "p", "s"}, false},
        {"RTSP port 1", {"h", 1, 80, "u", "p", "s"}, true},
        {"RTSP port 65535", {"h", 65535, 80, "u", "p", "s"}, true},
        {"RTSP port 65536", {"h", 65536, 80, "u", "p", "s"}, false},
        {"RTSP port 70000", {"h", 70000, 80, "u", "p", "s"}, false},
        {"web port 0: no event push", {"h", 554, 0, "u", "p", "s"}, true},
        {"web port 65535", {"h", 554, 65535, "u", "p", "s"}, true},
        {"web port 65536", {"h", 554, 65536, "u", "p", "s"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LiveViewSettings(c.target).has_value(), c.accepted);
    }
    // 20 three-byte characters: the name's "(554)" pushes it past 63 bytes.
    std::string wide;
    for (int i = 0; i < 20; ++i) {
        wide += "\xE6\x97\xA5";
    }
    const auto s = LiveViewSettings({wide, 554, 80, "", "", ""});
    ASSERT_TRUE(s);
    EXPECT_LE(s->name.size(), 63u);
    EXPECT_EQ(s->name.size() % 3, 0u) << "no character cut in half";
    EXPECT_EQ(s->host, wide);
}

// For queries below 6, the expected answer is looked up by the query's value, so the kQuery
// constants index expected. Queries 6 and 99 must leave the start value in place, which shows
// nothing was written.
TEST(PipelineAnswersTest, EachQueryGetsTheWindowsAnswer) {
    for (uint32_t query :
         std::initializer_list<uint32_t>{kQueryClockMode, kQueryKeyOnly, kQueryDecodeOn,
                                         kQueryBusyLimit, kQueryKeepOpen, 6u, 99u}) {
        SCOPED_TRACE(query);
        // A start value that a query with no answer must leave unchanged.
        uint32_t answer = 0xDEADBEEF;
        AnswerPipelineQuery(query, reinterpret_cast<uintptr_t>(&answer));
        const uint32_t expected[] = {0, 0, 1, 0, 90, 1};
        EXPECT_EQ(answer, query < 6 ? expected[query] : 0xDEADBEEF);
    }
    double speed = 0;
    // The speed query writes a double rather than a 32-bit word, so it gets its own target.
    AnswerPipelineQuery(kQuerySpeed, reinterpret_cast<uintptr_t>(&speed));
    EXPECT_EQ(speed, 1.0);
    // Address 0: the call must return without writing anything.
    AnswerPipelineQuery(kQueryDecodeOn, 0);  // no answer to write to
}

// A picture that stops coming is marked once after the wait; a new picture clears the mark and
// starts the wait again; the "connecting" picture before the first one is never marked.
TEST(LiveWatchTest, MarksAStoppedPictureOnceAfterItsWait) {
    // Only notLiveAfterMs is set. The other timing fields keep their defaults.
    LiveWatchTiming timing;
    timing.notLiveAfterMs = 2500;
    LiveWatch watch(timing);
    // Start records the drawn count (7) and the time. A count still at 7 means this view has drawn
    // no picture yet, so Tick never marks it.
    watch.Start(7, 1000);  // pictures of an earlier live view were counted already
    struct Step {
        uint64_t drawn;
        uint64_t nowMs;
        bool mark;
    };
    // The last picture before the gap comes at 5140. 7600 - 5140 = 2460 is short of 2500, while
    // 7640 - 5140 = 2500 marks. The picture at 9040 restarts the wait, so 11500 is 2460 after it
    // and 11540 marks again.
    const Step steps[] = {
        {7, 5000, false},   // no picture yet: the connecting image is not a live picture
        {8, 5100, false},   // the first picture
        {9, 5140, false},   //
        {9, 7600, false},   // 2,460 ms without a picture: not yet
        {9, 7640, true},    // 2,500 ms: marked
        {9, 9000, false},   // once
        {10, 9040, false},  // pictures again: the mark went with the picture
        {10, 11500, false}, {10, 11540, true},  // stopped again: marked again
    };
    for (const Step& step : steps) {
        EXPECT_EQ(watch.Tick(step.drawn, step.nowMs), step.mark)
            << step.drawn << " at " << step.nowMs;
    }
    // The text drawn over a picture once Tick has marked it.
    EXPECT_EQ(Text(NotLiveLine()), u"Not live: reconnecting...");
}

}  // namespace
}  // namespace control
