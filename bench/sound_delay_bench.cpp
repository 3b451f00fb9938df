// How late live sound is heard through each sound player (the control's and the desktop
// viewer's) over the fake card: a sender of 20-ms blocks at 8 kHz, 16 bits, steady, in 0.5-s and
// 1-s bursts, with a 3-s stall whose audio then arrives at once, and from a clock 1 % fast. The
// card takes bytes at real-time pace (or, with --simulated, one half buffer per step of
// simulated time). Prints the largest delay heard in each second, and a summary line per case.
//
// --unbounded plays without the live delay's target, as the players did before it.
//
//   sound_delay_bench [--simulated] [--unbounded] [--player control|viewer|both] [--case NAME]
//                     [--fast-seconds N]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/core/dsound_player.h"
#include "platform/audio/live_sound_drive.h"
#include "viewer/core/audio_player.h"

namespace {

using platform::audio::FakeSoundCard;
using platform::audio::LivePush;
using platform::audio::LiveSender;
using platform::audio::LiveSenderPlan;

struct Case {
    const char* name;
    LiveSenderPlan plan;
    int seconds;
};

class SilentPrompt : public platform::Prompt {
public:
    void Show(std::string_view text) override {
        std::fprintf(stderr, "player: %.*s\n", static_cast<int>(text.size()), text.data());
    }
};

// One player over its own card; push() hands it a block.
struct PlayerUnderTest {
    std::shared_ptr<FakeSoundCard> card = FakeSoundCard::Make();
    std::unique_ptr<control::CDSoundPlayer> control;
    SilentPrompt prompt;
    std::unique_ptr<viewer::CAudioPlayer> viewer;
    LivePush push;

    PlayerUnderTest(bool isControl, bool simulated, bool unbounded) {
        platform::audio::LiveDelayOptions live;
        if (unbounded) {
            live.target = std::chrono::milliseconds(0);
        }
        auto open = [c = card] { return c->Open(); };
        if (isControl) {
            control::SoundPlayerTiming timing;
            timing.live = live;
            if (simulated) {
                timing.idlePoll = std::chrono::milliseconds(0);
            }
            control = std::make_unique<control::CDSoundPlayer>(open, timing);
            control->Init(0);
            push = [this](std::span<const uint8_t> samples, uint32_t rate) {
                media::PcmBlock block;
                block.sampleRate = rate;
                block.samples = samples.data();
                block.byteCount = static_cast<uint32_t>(samples.size());
                control->Push(&block, 0);
            };
        } else {
            viewer::AudioPlayerTiming timing;
            timing.live = live;
            viewer = std::make_unique<viewer::CAudioPlayer>(prompt, open, timing);
            viewer->Open({});
            push = [this](std::span<const uint8_t> samples, uint32_t rate) {
                viewer->Push({rate, 16, static_cast<uint32_t>(samples.size()), samples.data(), 1},
                             false);
            };
        }
    }
};

void Report(const char* player, const Case& c, const platform::audio::DelayMeter& meter,
            uint64_t sent) {
    std::printf("%s %s: delay (ms) by second:", player, c.name);
    int64_t steadyMax = -1;
    for (int s = 0; s < c.seconds; ++s) {
        const int64_t most = meter.MaxDelayUs(int64_t{s} * 1000000, int64_t{s + 1} * 1000000);
        std::printf(" %lld", static_cast<long long>(most < 0 ? -1 : most / 1000));
        if (s >= c.seconds / 2) {
            steadyMax = std::max(steadyMax, most);
        }
    }
    const auto& readings = meter.Readings();
    const int64_t last = readings.empty() ? -1 : readings.back().delayUs / 1000;
    std::printf(
        "\n%s %s: blocks sent %llu heard %zu strays %llu; max in the second half %lld ms, "
        "last %lld ms\n",
        player, c.name, static_cast<unsigned long long>(sent), readings.size(),
        static_cast<unsigned long long>(meter.Strays()), static_cast<long long>(steadyMax / 1000),
        static_cast<long long>(last));
    std::fflush(stdout);
}

void RunCase(const char* name, bool isControl, bool simulated, bool unbounded, const Case& c) {
    PlayerUnderTest player(isControl, simulated, unbounded);
    const LiveSender sender(c.plan);
    if (simulated) {
        platform::audio::SimulatedLiveRun run(*player.card, sender, player.push);
        if (!run.RunUntil(int64_t{c.seconds} * 1000000)) {
            std::printf("%s %s: the player stopped answering\n", name, c.name);
        }
        Report(name, c, run.Meter(), run.BlocksSent());
        return;
    }
    platform::audio::RealTimeLiveRun run(*player.card, sender, player.push);
    run.Start();
    std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
    run.Stop();
    Report(name, c, run.Meter(), run.BlocksSent());
}

}  // namespace

int main(int argc, char** argv) {
    bool simulated = false;
    bool unbounded = false;
    std::string which = "both";
    std::string only;
    int fastSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulated") == 0) {
            simulated = true;
        } else if (std::strcmp(argv[i], "--unbounded") == 0) {
            unbounded = true;
        } else if (std::strcmp(argv[i], "--player") == 0 && i + 1 < argc) {
            which = argv[++i];
        } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--fast-seconds") == 0 && i + 1 < argc) {
            fastSeconds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--simulated] [--unbounded] [--player control|viewer|both] "
                         "[--case NAME] [--fast-seconds N]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Case> cases;
    cases.push_back({"steady", {}, 10});
    LiveSenderPlan half;
    half.burstMs = 500;
    cases.push_back({"bursts-0.5s", half, 10});
    LiveSenderPlan second;
    second.burstMs = 1000;
    cases.push_back({"bursts-1s", second, 10});
    LiveSenderPlan stall;
    stall.stallAtMs = 2000;
    stall.stallMs = 3000;
    cases.push_back({"stall-3s", stall, 12});
    LiveSenderPlan fast;
    fast.clockRate = 1.01;
    cases.push_back({"fast-1%", fast, fastSeconds});
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) {
            continue;
        }
        if (which == "both" || which == "control") {
            RunCase("control", true, simulated, unbounded, c);
        }
        if (which == "both" || which == "viewer") {
            RunCase("viewer", false, simulated, unbounded, c);
        }
    }
    return 0;
}
