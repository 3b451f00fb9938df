// The environment probe over a table of displays, and the picture format rule.
#include "viewer/core/system_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace viewer {
namespace {

using platform::video::kFourCCBGRA;
using platform::video::kFourCCYUY2;

// Answers each display query from a public field, so a test fills in the table and CSystemEnv
// reads it back. The adapter starts present with a default identity; resetting it makes Adapter
// report none.
class TableDisplays final : public DisplaySystem {
public:
    std::optional<AdapterIdentity> adapter = AdapterIdentity{};
    std::optional<VideoMemory> memory;
    std::vector<MonitorInfo> monitors;
    platform::video::Rect virtualScreen;

    std::optional<AdapterIdentity> Adapter() override { return adapter; }
    std::optional<VideoMemory> QueryVideoMemory() override { return memory; }
    std::vector<MonitorInfo> Monitors() override { return monitors; }
    platform::video::Rect VirtualScreen() override { return virtualScreen; }
};

// Reports the active state from a field and logs every Inhibit and Allow call in order, so a test
// can check that Restore undoes only what the check did.
class RecordingSaver final : public ScreenSaver {
public:
    bool active = true;
    std::vector<std::string> calls;
    bool IsActive() override { return active; }
    void Inhibit() override { calls.push_back("inhibit"); }
    void Allow() override { calls.push_back("allow"); }
};

class RecordingPrompt final : public platform::Prompt {
public:
    std::vector<std::string> shown;
    void Show(std::string_view text) override { shown.emplace_back(text); }
};

constexpr uint32_t kMiB = 1024 * 1024;

struct FormatCase {
    const char* description;
    std::optional<VideoMemory> memory;
    uint32_t format;
};

// Only the exact-case "NVIDIA" description counts: "nVidia" and the cut-off "NVIDI" both get YUY2.
// The memory rows put a boundary at 32 MiB, where 32 MiB in both fields gives BGRA and one byte
// more gives YUY2.
TEST(PictureFormatTest, Table) {
    const FormatCase cases[] = {
        {"NVIDIA GeForce", std::nullopt, kFourCCBGRA},
        {"nVidia GeForce", std::nullopt, kFourCCYUY2},
        {"NVIDI", std::nullopt, kFourCCYUY2},
        {"", std::nullopt, kFourCCYUY2},
        {"Radeon", VideoMemory{0x80000000u, 20 * kMiB}, kFourCCBGRA},
        {"Radeon", VideoMemory{32 * kMiB, 32 * kMiB}, kFourCCBGRA},
        {"Radeon", VideoMemory{32 * kMiB + 1, 32 * kMiB + 1}, kFourCCYUY2},
        {"Radeon", VideoMemory{0x80000000u, 0x40000000u}, kFourCCYUY2},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(ChoosePictureFormat(IsNvidiaDescription(c.description), c.memory), c.format)
            << c.description;
    }
}

TEST(SystemEnvTest, ChecksInOrderAndRestoresTheScreenSaver) {
    TableDisplays displays;
    displays.adapter->description = "NVIDIA Quadro";
    // Five entries, of which four are counted. Only the first two keep their rectangles, two slots
    // stay empty, and the fifth slot holds the virtual screen. The 16-bit second monitor is the
    // only one listed as shallow.
    displays.monitors = {{{0, 0, 800, 600}, true, true, 32},
                         {{800, 0, 1824, 768}, true, true, 16},
                         {{0, 0, 0, 0}, false, true, 32},
                         {{1824, 0, 2464, 480}, true, false, 32},
                         {{5000, 0, 5100, 100}, true, true, 32}};
    displays.virtualScreen = {0, 0, 1824, 768};
    RecordingSaver saver;
    RecordingPrompt prompt;
    CSystemEnv env(displays, saver, prompt);
    ASSERT_EQ(env.CheckDisplays(), 1);
    EXPECT_EQ(env.IsNvidia(), 1);
    EXPECT_EQ(env.PictureFormat(), kFourCCBGRA);
    EXPECT_EQ(env.MonitorCount(), 4);
    const std::array<platform::video::Rect, 5> rects{
        platform::video::Rect{0, 0, 800, 600}, {800, 0, 1824, 768}, {}, {}, {0, 0, 1824, 768}};
    EXPECT_EQ(env.Rects(), rects);
    EXPECT_EQ(env.ShallowMonitors(), std::vector<int>{1});
    EXPECT_TRUE(env.ScreenSaverWasActive());
    // The second Restore adds no call, so the saver sees exactly one inhibit and one allow.
    env.Restore();
    env.Restore();
    EXPECT_EQ(saver.calls, (std::vector<std::string>{"inhibit", "allow"}));
    EXPECT_TRUE(prompt.shown.empty());
}

TEST(SystemEnvTest, FailuresStopTheCheck) {
    RecordingSaver saver;
    RecordingPrompt prompt;
    {
        TableDisplays displays;
        // With no adapter, the check fails at once with the prompt and never touches the screen
        // saver.
        displays.adapter.reset();
        CSystemEnv env(displays, saver, prompt);
        EXPECT_EQ(env.CheckDisplays(), 0);
        EXPECT_EQ(prompt.shown,
                  std::vector<std::string>{"No video output: the display cannot be opened"});
        EXPECT_TRUE(saver.calls.empty());
    }
    {
        TableDisplays displays;
        // An empty monitor table fails the check. With the saver reported inactive, neither the
        // check nor Restore calls Inhibit or Allow.
        saver.active = false;
        CSystemEnv env(displays, saver, prompt);
        EXPECT_EQ(env.CheckDisplays(), 0);
        EXPECT_EQ(env.MonitorCount(), 0);
        env.Restore();
        EXPECT_TRUE(saver.calls.empty());
    }
}

}  // namespace
}  // namespace viewer
