// The environment probe on Qt's screens: two offscreen screens side by side, described by a
// configuration file the test writes before Qt starts, and a DRM folder of its own.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/private_x_server.h"
#include "testing/temp_folder.h"
#include "viewer/app/qt_display_system.h"

namespace viewer {
namespace {

// Set by main before the tests run; it points at a folder that outlives the QGuiApplication.
testing_support::TempFolder* g_folder = nullptr;

class NoPrompt final : public platform::Prompt {
public:
    // Counts messages so a test can check that none was shown.
    int shown = 0;
    void Show(std::string_view) override { ++shown; }
};

// Fakes a DRM card folder: root/card/device holding a vendor file and a device file.
void WriteCard(const std::filesystem::path& root, const char* card, const char* vendor) {
    std::filesystem::create_directories(root / card / "device");
    std::ofstream(root / card / "device" / "vendor") << vendor << "\n";
    std::ofstream(root / card / "device" / "device") << "0x1234\n";
}

TEST(DisplayProbeTest, TwoScreensGiveTwoRectanglesAndTheVirtualScreen) {
    // The drm-none folder is never created, so the probe finds no card.
    QtDisplaySystem displays(g_folder->Path() + "/drm-none");
    DbusScreenSaver saver;
    NoPrompt prompt;
    CSystemEnv env(displays, saver, prompt);
    ASSERT_EQ(env.CheckDisplays(), 1);
    EXPECT_EQ(env.MonitorCount(), 2);
    using platform::video::Rect;
    EXPECT_EQ(env.Rects()[0], (Rect{0, 0, 800, 600}));
    // The right screen from the config, 1024 wide at x 800, appears as right 1824 and bottom 768;
    // 800 + 1024 = 1824.
    EXPECT_EQ(env.Rects()[1], (Rect{800, 0, 1824, 768}));
    EXPECT_EQ(env.Rects()[2], Rect{});
    // The union of both screens, from (0, 0) to (1824, 768).
    EXPECT_EQ(env.Rects()[4], (Rect{0, 0, 1824, 768}));
    EXPECT_TRUE(env.ShallowMonitors().empty());
    // No memory figure on Linux and no NVIDIA card: YUY2.
    EXPECT_EQ(env.IsNvidia(), 0);
    EXPECT_EQ(env.PictureFormat(), platform::video::kFourCCYUY2);
    env.Restore();
    EXPECT_EQ(prompt.shown, 0);
}

TEST(DisplayProbeTest, AnNvidiaCardAsksForBgra) {
    const std::filesystem::path root = g_folder->Path() + "/drm";
    WriteCard(root, "card0-HDMI-A-1", "0x10de");
    WriteCard(root, "card1", "0x10de");
    QtDisplaySystem displays(root.string());
    DbusScreenSaver saver;
    NoPrompt prompt;
    CSystemEnv env(displays, saver, prompt);
    ASSERT_EQ(env.CheckDisplays(), 1);
    EXPECT_EQ(env.Adapter().vendorId, 0x10deu);
    EXPECT_EQ(env.IsNvidia(), 1);
    EXPECT_EQ(env.PictureFormat(), platform::video::kFourCCBGRA);

    // A separate DRM folder holding one card with a different vendor must read as not NVIDIA.
    WriteCard(root / "other", "card0", "0x8086");
    QtDisplaySystem intel((root / "other").string());
    CSystemEnv env2(intel, saver, prompt);
    ASSERT_EQ(env2.ProbeDisplay(), 1);
    EXPECT_EQ(env2.IsNvidia(), 0);
}

// Without a session bus the screen saver is left alone and nothing fails.
TEST(DisplayProbeTest, NoSessionBusIsANoOp) {
    DbusScreenSaver saver;
    EXPECT_FALSE(saver.IsActive());
    saver.Inhibit();
    saver.Allow();
}

}  // namespace
}  // namespace viewer

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::TempFolder folder("viewer-screens");
    viewer::g_folder = &folder;
    const std::string config = folder.Path() + "/screens.json";
    std::ofstream(config) << R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 800, "height": 600,
         "logicalDpi": 96, "logicalBpi": 96, "dpr": 1},
        {"name": "right", "x": 800, "y": 0, "width": 1024, "height": 768,
         "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})";
    // The configuration file is written and the variable set before QGuiApplication is built,
    // because the offscreen platform reads both then; the 1 overwrites any existing value.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    testing_support::UseNoSessionBus();
    int result = 0;
    {
        // Scoped so the application is destroyed before folder, which was declared earlier.
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
