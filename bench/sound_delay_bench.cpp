// How late live sound is heard through each sound player (the control's and the desktop
// viewer's) over the fake card: a sender of 20-ms blocks at 8 kHz, 16 bits, steady, in 0.5-s and
// 1-s bursts, with a 3-s stall whose audio then arrives at once, and from a clock 1 % fast. The
// card takes bytes at real-time pace (or, with --simulated, one half buffer per step of
// simulated time). Prints the largest delay heard in each second, and a summary line per case.
//
// Every line gives the blocks sent, heard and dropped by the player's live delay: a delay is
// measured over heard blocks only, so what was dropped shows only there.
//
// In simulated time every block is handed over only once the player's threads all sleep, so a
// push never races the feeding thread's bookkeeping and the same case gives the same figures
// on every run, on any load.
//
// --unbounded plays without the live delay's target, as the players did before it.
//
//   sound_delay_bench [--simulated] [--unbounded] [--player control|viewer|both] [--case NAME]
//                     [--fast-seconds N]
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// A wait for the player's threads, not a clock: a thread that is runnable has work left.
constexpr auto kSettleLimit = std::chrono::seconds(5);

// True when every other thread of this process sleeps (waits on a lock, an event or a queue).
bool OthersAsleep() {
    const long self = ::syscall(SYS_gettid);
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return true;
    }
    bool asleep = true;
    while (const dirent* entry = ::readdir(tasks)) {
        const long tid = std::atol(entry->d_name);
        if (tid <= 0 || tid == self) {
            continue;
        }
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which may itself hold spaces and parentheses.
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
            asleep = false;
            break;
        }
    }
    ::closedir(tasks);
    return asleep;
}

// Whether a push lands before or after the feeding thread has released the record it just
// wrote decides what the live delay counts as waiting; in simulated time it must not depend on
// how the threads happen to be scheduled.
void Settle() {
    const auto end = std::chrono::steady_clock::now() + kSettleLimit;
    while (!OthersAsleep() && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
}

// One player over its own card; push() hands it a block.
struct PlayerUnderTest {
    std::shared_ptr<FakeSoundCard> card = FakeSoundCard::Make();
    std::unique_ptr<control::CDSoundPlayer> control;
    SilentPrompt prompt;
    std::unique_ptr<viewer::CAudioPlayer> viewer;
    LivePush push;

    // What the player's live delay dropped, whole blocks and skipped heads alike.
    uint64_t DroppedUs() const { return control ? control->DroppedUs() : viewer->DroppedUs(); }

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
            push = [this, simulated](std::span<const uint8_t> samples, uint32_t rate) {
                if (simulated) {
                    Settle();
                }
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
            push = [this, simulated](std::span<const uint8_t> samples, uint32_t rate) {
                if (simulated) {
                    Settle();
                }
                viewer->Push({rate, 16, static_cast<uint32_t>(samples.size()), samples.data(), 1},
                             false);
            };
        }
    }
};

void Report(const char* player, const Case& c, const platform::audio::DelayMeter& meter,
            uint64_t sent, uint64_t droppedUs) {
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
    const uint64_t heard = readings.size();
    const double blockUs = c.plan.blockMs * 1000.0;
    // Sent, neither heard nor dropped: still queued or in the card's buffer when the run ended.
    const double dropped = static_cast<double>(droppedUs) / blockUs;
    const double pending = static_cast<double>(sent) - static_cast<double>(heard) - dropped;
    std::printf(
        "\n%s %s: blocks sent %llu heard %llu dropped %.1f (%llu ms) unheard at the end %.1f "
        "strays %llu; max in the second half %lld ms, last %lld ms\n",
        player, c.name, static_cast<unsigned long long>(sent),
        static_cast<unsigned long long>(heard), dropped,
        static_cast<unsigned long long>(droppedUs / 1000), pending,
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
        Report(name, c, run.Meter(), run.BlocksSent(), player.DroppedUs());
        return;
    }
    platform::audio::RealTimeLiveRun run(*player.card, sender, player.push);
    run.Start();
    std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
    run.Stop();
    Report(name, c, run.Meter(), run.BlocksSent(), player.DroppedUs());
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
