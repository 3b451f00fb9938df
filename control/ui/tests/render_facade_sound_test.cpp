// The render facade's own sound player on a private sound server (never the user's): audio the
// facade is handed is heard, and a server that cannot be reached leaves the facade without a
// player but otherwise whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/ui/render_facade.h"
#include "media/pcm_block.h"
#include "platform/trace/notepad_trace.h"
#include "platform/video/presenter.h"
#include "testing/peer_process.h"
#include "testing/private_pulse.h"
#include "testing/test_process.h"

namespace control::ui {
namespace {

using testing_support::CommandOutput;
using testing_support::PrivatePulse;
using testing_support::PulseRecorder;
using testing_support::WaitUntil;

// Distinct 16-bit samples: a drop, repeat or reorder breaks the match.
std::vector<uint8_t> Ramp(size_t samples) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<uint16_t>(3 + i * 11);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

TEST(RenderFacadeSound, AudioHandedToTheFacadeIsHeard) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.Ready()) << pulse.Log();
    const std::string path = testing_support::TempPath("facade.raw");
    PulseRecorder recorder(PrivatePulse::kSinkMonitor, 8000, "s16le", path);
    ASSERT_TRUE(WaitUntil([] {
        auto outputs = CommandOutput("pactl list short source-outputs");
        return outputs && !outputs->empty();
    }));
    platform::video::MemoryPresenter window({352, 288});
    // The blocks are handed over faster than they play: without the live bound all are kept.
    RenderFacadeParts parts;
    parts.makePlayer = [](platform::video::Presenter& w) {
        SoundPlayerTiming timing;
        timing.live.target = std::chrono::milliseconds(0);
        return MakeSoundPlayer(w, timing);
    };
    auto facade = CRenderFacade::Create(&window, parts);
    ASSERT_TRUE(facade);
    ASSERT_TRUE(facade->HasSoundPlayer());
    // Blocks of about a second, not a multiple of 1000 or 1024, so the buffer's halves follow
    // them: the server reads a quarter of the buffer ahead, half a second, so a loaded machine's
    // stall of the sound threads leaves no hole in what is heard.
    constexpr size_t kBlockBytes = 16200;
    const auto pcm = Ramp(kBlockBytes);
    for (size_t at = 0; at < pcm.size(); at += kBlockBytes) {
        media::PcmBlock block;
        block.sampleRate = 8000;
        block.samples = pcm.data() + at;
        block.byteCount = kBlockBytes;
        facade->PushAudio(block);
    }
    // Until both blocks have been played out, in one piece.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Heard(pcm); }, std::chrono::seconds(60)));
    facade->Destroy();
    recorder.Stop();
}

TEST(RenderFacadeSound, UnreachableServerLeavesNoPlayerAndAWorkingFacade) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string savedServer = saved ? saved : "";
    const std::string nowhere = "unix:" + testing_support::TempPath("no-such-server");
    ::setenv("PULSE_SERVER", nowhere.c_str(), 1);
    std::vector<std::string> traced;
    platform::ScopedTraceHook hook([&](std::string_view line) { traced.emplace_back(line); });
    platform::video::MemoryPresenter window({352, 288});
    auto facade = CRenderFacade::Create(&window);
    ASSERT_TRUE(facade);
    EXPECT_FALSE(facade->HasSoundPlayer());
    // The trace says what failed here, in words a Linux user knows.
    EXPECT_NE(std::find(traced.begin(), traced.end(),
                        "No sound output: the sound server cannot be reached\r\n"),
              traced.end());
    media::PcmBlock block;
    block.sampleRate = 8000;
    facade->PushAudio(block);  // nothing to play it: dropped
    facade->ShowImage(0);
    facade->Destroy();
    if (saved) {
        ::setenv("PULSE_SERVER", savedServer.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace control::ui
