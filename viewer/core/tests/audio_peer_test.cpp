// The viewer's sound path on a private sound server (never the user's): G.711 frames through
// the pipeline's audio thread into the loudspeaker come out of the null sink's monitor as the
// decoded PCM, in order; with no server the start-up failure is shown and nothing runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "media/codec_g711.h"
#include "testing/frame_record.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/test_process.h"
#include "viewer/core/audio_player.h"
#include "viewer/core/stream_pipeline.h"

namespace viewer {
namespace {

using testing_support::CommandOutput;
using testing_support::PrivatePulse;
using testing_support::PulseRecorder;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

class RecordingPrompt : public platform::Prompt {
public:
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// The channel's part: decoded audio goes to the loudspeaker.
class SpeakerOwner : public StreamPipelineOwner {
public:
    explicit SpeakerOwner(CAudioPlayer& player) : m_player(player) {}
    void OnDecodedAudio(const AudioBlock& block) override { m_player.Push(block, false); }
    void OnPicture(const PictureBlock&) override {}
    void TwoWaySend(const uint8_t*, size_t) override {}

private:
    CAudioPlayer& m_player;
};

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// 0.3 s of mu-law codes that decode to no repeating run, and their PCM.
std::pair<Bytes, Bytes> Segment(unsigned seed) {
    Bytes codes, pcm;
    for (size_t i = 0; i < 2400; ++i) {
        const auto code = static_cast<uint8_t>((i * 7 + seed + i / 256) % 256);
        codes.push_back(code);
        const auto sample = static_cast<uint16_t>(media::MuLawToLinear(code));
        pcm.push_back(static_cast<uint8_t>(sample & 0xFF));
        pcm.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return {codes, pcm};
}

Bytes Frame(const Bytes& codes) {
    MEDIA_FRAME_HEADER header{};
    header.kind = 1;
    header.medium = 1;
    header.fourcc = kFourCCG711;
    header.length = static_cast<uint32_t>(codes.size());
    header.heightOrFormat = 16;
    header.widthOrRate = 8000;
    header.channels = 1;
    return testing_support::FrameRecord(header, codes);
}

class AudioPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pulse.Ready()) << m_pulse.Log(); }
    PrivatePulse m_pulse;
};

TEST_F(AudioPeerTest, CameraAudioIsHeardAsItsDecodedPcm) {
    const std::string path = testing_support::TempPath("viewer-speaker.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", path);
    ASSERT_TRUE(WaitUntil([] {
        auto outputs = CommandOutput("pactl list short source-outputs");
        return outputs && !outputs->empty();
    }));
    const size_t before = testing_support::ThreadCount();
    RecordingPrompt prompt;
    {
        // Both segments are handed over at once: without the live bound all of them are kept.
        AudioPlayerTiming timing;
        timing.live.target = std::chrono::milliseconds(0);
        CAudioPlayer player(prompt, CAudioPlayer::DefaultDevice(), timing);
        ASSERT_EQ(player.Open({0, 8000, 16, 1000}), 1);
        SpeakerOwner owner(player);
        CStreamPipeline pipeline(owner);
        pipeline.Create();
        ASSERT_EQ(pipeline.Start(kFourCCYuy2), 1);
        const auto [firstCodes, firstPcm] = Segment(1);
        const auto [secondCodes, secondPcm] = Segment(100);
        for (const Bytes* codes : {&firstCodes, &secondCodes}) {
            const Bytes frame = Frame(*codes);
            ASSERT_EQ(pipeline.PushAudio(frame.data(), frame.size()), 1);
        }
        // parec writes its file in large pieces: the silence the player goes on with after the
        // two segments pushes them out (6 s of sound at 16 kB/s).
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::error_code error;
                return std::filesystem::file_size(path, error) >= 96 * 1024 && !error;
            },
            std::chrono::seconds(60)));
        pipeline.Stop();
        player.Close();
        const Bytes recorded = recorder.Stop();
        EXPECT_TRUE(Contains(recorded, firstPcm)) << "recorded " << recorded.size() << " bytes";
        EXPECT_TRUE(Contains(recorded, secondPcm)) << "recorded " << recorded.size() << " bytes";
    }
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before)
        << testing_support::ThreadNames();
}

TEST_F(AudioPeerTest, NoSoundServerIsShownAndLeavesNoThread) {
    const size_t before = testing_support::ThreadCount();
    const std::string nowhere = "unix:" + testing_support::TempPath("no-such-server");
    ::setenv("PULSE_SERVER", nowhere.c_str(), 1);
    RecordingPrompt prompt;
    CAudioPlayer player(prompt);
    EXPECT_EQ(player.Open({0, 8000, 16, 1000}), 0);
    ::setenv("PULSE_SERVER", m_pulse.Server().c_str(), 1);
    EXPECT_EQ(prompt.shown,
              std::vector<std::string>{"No sound output: the sound server cannot be reached"});
    player.Push({8000, 16, 2, reinterpret_cast<const uint8_t*>("\0\0"), 1}, false);
    EXPECT_EQ(testing_support::ThreadCountAfterJoin(before), before)
        << testing_support::ThreadNames();
}

}  // namespace
}  // namespace viewer
