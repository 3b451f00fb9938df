/*
 * Checks CMixerWatch and the media volume lines against a FakeMixer built from a script of one
 * output line and an optional list of sources. Each watch gets an opener that calls the fake's
 * Open, so every handle it takes is counted and every level it writes is logged in Sets. The Init
 * cases look at the values left on the fake. The percent cases look at how a raw level turns into
 * a percent and back. The last two tests cover lines that are absent or out of range, which must
 * read zero or minus one and write nothing.
 */
#include "control/core/mixer_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "media/volume_lines.h"
#include "platform/audio/fake_mixer.h"

namespace control {
namespace {

using platform::audio::FakeMixer;
using platform::audio::LineKind;
using platform::audio::MixerLine;

// The step count is maximum minus minimum plus one, worked in 64 bits and capped at INT32_MAX:
// 0..65535 gives 65536, while 0..INT32_MAX would give 2^31 and is capped. Every channel starts at
// value.
FakeMixer::Line Line(LineKind kind, const char* name, int32_t minimum, int32_t maximum,
                     int64_t value, uint32_t channels = 2, bool microphone = false) {
    FakeMixer::Line line;
    const auto steps =
        static_cast<int32_t>(std::min<int64_t>(int64_t{maximum} - minimum + 1, INT32_MAX));
    line.line = {kind, name, channels, minimum, maximum, steps, false, microphone};
    line.values.assign(channels, value);
    return line;
}

FakeMixer::Line Speakers(int32_t minimum = 0, int32_t maximum = 65535, int64_t value = 0) {
    return Line(LineKind::kOutput, "speakers", minimum, maximum, value);
}

// One channel with the microphone flag set, unlike LineIn; the no_microphone case shows a plain
// source is not taken for the mic.
FakeMixer::Line Mic(int32_t minimum = 0, int32_t maximum = 65535, int64_t value = 0) {
    return Line(LineKind::kSource, "mic", minimum, maximum, value, 1, true);
}

// A nullopt output or sources leaves that part out of the script, while an empty vector, as in
// AbsentLinesAnswerZeroAndTakeNoSets, gives a source list with nothing in it.
FakeMixer::Script Script(std::optional<FakeMixer::Line> output,
                         std::optional<std::vector<FakeMixer::Line>> sources) {
    FakeMixer::Script script;
    script.output = std::move(output);
    script.sources = std::move(sources);
    return script;
}

// The lambda holds its own shared_ptr, so the fake lives as long as any opener; each call is a new
// Open that OpenHandles counts until it is closed.
MixerOpener OpenerOf(const std::shared_ptr<FakeMixer>& mixer) {
    return [mixer] { return mixer->Open(); };
}

// Creating the watch turns every line it finds up to its maximum, on every channel, and leaves
// alone what it does not find.
struct InitCase {
    const char* name;
    FakeMixer::Script script;
    std::vector<int64_t> speakers;  // values after Init, empty: no such line
    std::vector<int64_t> mic;
    int32_t speakerPercent;
    int32_t micPercent;
};

class MixerWatchInit : public ::testing::TestWithParam<InitCase> {};

// Init returns 1 in every case below, even with no device or unreadable levels, so only the fake's
// values and the percents show what was found.
TEST_P(MixerWatchInit, SetsTheLinesItFindsToFull) {
    const InitCase& c = GetParam();
    auto mixer = FakeMixer::Make(c.script);
    CMixerWatch watch(OpenerOf(mixer));
    EXPECT_EQ(watch.Init(0), 1);
    EXPECT_EQ(mixer->Values(LineKind::kOutput, "speakers"), c.speakers);
    EXPECT_EQ(mixer->Values(LineKind::kSource, "mic"), c.mic);
    EXPECT_EQ(watch.GetSpeakerPercent(), c.speakerPercent);
    EXPECT_EQ(watch.GetMicPercent(), c.micPercent);
    watch.Release();
    EXPECT_EQ(mixer->OpenHandles(), 0u) << "every mixer a line opened is closed again";
}

FakeMixer::Line LineIn() {
    return Line(LineKind::kSource, "line-in", 0, 100, 3);
}

FakeMixer::Script Both() {
    return Script(Speakers(), std::vector{LineIn(), Mic()});
}

FakeMixer::Script NoDevice() {
    FakeMixer::Script script;
    script.noDevice = true;
    return script;
}

// Reads fail while writes still work: Init still turns both lines to full, yet both percents come
// back 0.
FakeMixer::Script Unreadable() {
    FakeMixer::Script script = Both();
    script.failGet = true;
    return script;
}

// Only the output is disabled: its values stay 0 and its percent reads 0, while the mic is still
// set to full.
FakeMixer::Script DisabledSpeakers() {
    FakeMixer::Script script = Both();
    script.output->line.disabled = true;
    return script;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixerWatchInit,
    ::testing::Values(
        InitCase{"both_lines", Both(), {65535, 65535}, {65535}, 100, 100},
        InitCase{"no_mixer", NoDevice(), {}, {}, 0, 0},
        InitCase{"output_only", Script(Speakers(), std::nullopt), {65535, 65535}, {}, 100, 0},
        InitCase{"no_microphone_among_the_sources",
                 Script(Speakers(), std::vector{LineIn()}),
                 {65535, 65535},
                 {},
                 100,
                 0},
        InitCase{"disabled_output_control", DisabledSpeakers(), {0, 0}, {65535}, 0, 100},
        InitCase{"unreadable_levels", Unreadable(), {65535, 65535}, {65535}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Percent arithmetic: integer division down, in 64 bits, over the line's own range.
struct PercentCase {
    const char* name;
    int32_t minimum;
    int32_t maximum;
    // current is the raw level put on the line, reads the percent expected from it, set the
    // percent passed in, and writes the raw level expected at the end of the Sets log.
    int64_t current;
    int32_t reads;
    int32_t set;
    std::optional<int64_t> writes;  // nullopt: the set is ignored
};

class MixerWatchPercent : public ::testing::TestWithParam<PercentCase> {};

TEST_P(MixerWatchPercent, ReadsAndWritesTheSpeakerLevel) {
    const PercentCase& c = GetParam();
    auto mixer = FakeMixer::Make(Script(Speakers(c.minimum, c.maximum), std::nullopt));
    CMixerWatch watch(OpenerOf(mixer));
    watch.Init(0);
    const size_t setsAtInit = mixer->Sets().size();
    // The level as the system has it now, whatever Init wrote.
    auto handle = mixer->Open();
    // The level is written through a handle of its own after Init, so the read below sees this
    // level and not the maximum Init left; setsBefore is taken after this write so only the
    // watch's own write is counted.
    handle->SetVolume(*handle->OutputLine(), c.current);
    const size_t setsBefore = mixer->Sets().size();
    EXPECT_EQ(watch.GetSpeakerPercent(), c.reads);
    watch.SetSpeakerPercent(c.set);
    const auto sets = mixer->Sets();
    if (c.writes) {
        ASSERT_EQ(sets.size(), setsBefore + 1);
        EXPECT_EQ(sets.back().value, *c.writes);
    } else {
        EXPECT_EQ(sets.size(), setsBefore) << "after " << setsAtInit << " at Init";
    }
}

// Worked through: 32767*100/65535 is 49.99, read as 49, and 50*65535/100 is 32767.5, written as
// 32767. On 100..300, (250-100)*100/200 is 75 and 100+25*200/100 is 150. On 0..65536, 1 percent is
// 655.36, written as 655. INT32_MAX*99 needs 64 bits. An empty range reads 0 instead of dividing
// by zero and writes its only value.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixerWatchPercent,
    ::testing::Values(PercentCase{"half_rounds_down", 0, 65535, 32767, 49, 50, 32767},
                      PercentCase{"full", 0, 65535, 65535, 100, 100, 65535},
                      PercentCase{"zero", 0, 65535, 0, 0, 0, 0},
                      PercentCase{"offset_range", 100, 300, 250, 75, 25, 150},
                      PercentCase{"normal_level_of_the_server", 0, 65536, 32768, 50, 1, 655},
                      PercentCase{"wide_range_no_overflow", 0, INT32_MAX, INT32_MAX / 2, 49, 99,
                                  int64_t{INT32_MAX} * 99 / 100},
                      PercentCase{"negative_percent_ignored", 0, 65535, 0, 0, -1, std::nullopt},
                      PercentCase{"percent_above_100_ignored", 0, 65535, 0, 0, 101, std::nullopt},
                      PercentCase{"huge_percent_ignored", 0, 65535, 0, 0, INT32_MAX, std::nullopt},
                      PercentCase{"most_negative_percent_ignored", 0, 65535, 0, 0, INT32_MIN,
                                  std::nullopt},
                      PercentCase{"empty_range_reads_zero", 500, 500, 500, 0, 100, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty source list means no mic, so reading it gives 0 and setting it adds nothing to the log;
// after Release the speakers behave the same way.
TEST(MixerWatch, AbsentLinesAnswerZeroAndTakeNoSets) {
    auto mixer = FakeMixer::Make(Script(Speakers(), std::vector<FakeMixer::Line>{}));
    CMixerWatch watch(OpenerOf(mixer));
    watch.Init(0);
    const size_t sets = mixer->Sets().size();
    EXPECT_EQ(watch.GetMicPercent(), 0);
    watch.SetMicPercent(50);
    EXPECT_EQ(mixer->Sets().size(), sets);
    watch.Release();
    EXPECT_EQ(watch.GetSpeakerPercent(), 0);
    watch.SetSpeakerPercent(10);
    EXPECT_EQ(mixer->Sets().size(), sets);
}

// A line index past the sources makes every getter return -1, ignores SetCurrent and leaves no
// handle open. On an available line, SetCurrent outside 0..65535 is dropped, and Disable and
// Enable turn the fake's mute on and off.
TEST(VolumeLines, AnUnavailableLineAnswersMinusOneAndIgnoresSets) {
    auto mixer = FakeMixer::Make(Script(Speakers(), std::vector{Mic()}));
    media::CVolumeInXXX past(OpenerOf(mixer), 1, 0);  // only source 0 exists
    EXPECT_FALSE(past.IsAvailable());
    EXPECT_EQ(past.GetMinimum(), -1);
    EXPECT_EQ(past.GetMaximum(), -1);
    EXPECT_EQ(past.GetStepCount(), -1);
    EXPECT_EQ(past.GetCurrent(), -1);
    past.SetCurrent(10);
    EXPECT_TRUE(mixer->Sets().empty());
    EXPECT_EQ(mixer->OpenHandles(), 0u) << "a line that is not there keeps no mixer open";

    media::CVolumeOutMaster speakers(OpenerOf(mixer), 0);
    ASSERT_TRUE(speakers.IsAvailable());
    speakers.SetCurrent(65536);  // above the maximum
    speakers.SetCurrent(-5);
    EXPECT_TRUE(mixer->Sets().empty());
    speakers.Disable();
    EXPECT_TRUE(mixer->Muted(LineKind::kOutput, "speakers"));
    speakers.Enable();
    EXPECT_FALSE(mixer->Muted(LineKind::kOutput, "speakers"));
}

}  // namespace
}  // namespace control
