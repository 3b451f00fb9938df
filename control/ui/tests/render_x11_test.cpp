// The render child on a real X server: a private Xvfb started here and stopped by its pid, a
// picture presented from a worker thread, and a screenshot of the screen compared with the
// expected layout (libswscale's picture, the overlay text top left, icons bottom left).
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <string>
#include <thread>

#include "control/ui/render_s_ctrl.h"
#include "test_pictures.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"

namespace {

using testing_support::PrivateXServer;
using testing_support::ProcessUntil;

PrivateXServer* g_server = nullptr;

TEST(RenderOnX11Test, ScreenshotShowsThePictureWithItsOverlay) {
    using namespace control;
    using namespace control::ui;
    using platform::video::testing::MakePicture;
    using platform::video::testing::SwscaleToBgra;

    CRenderSCtrl child;
    child.setWindowFlag(Qt::FramelessWindowHint);
    child.setGeometry(0, 0, 640, 480);
    child.show();
    ASSERT_TRUE(
        ProcessUntil([&] { return child.isVisible() && child.ClientSize().width == 640; }, 10000));

    const auto picture = MakePicture(704, 480);
    PictureDesc desc;
    desc.SetFourCC(platform::video::kFourCCYV12);
    desc.SetSize(picture.width, picture.height);
    desc.SetPlanes(picture.y.data(), picture.v.data(), picture.u.data(), picture.yStride,
                   picture.chromaStride);
    FrameDrawRecord record;
    record.picture = &desc;
    const std::u16string_view top = u"CAM 1 WWWW";
    std::copy(top.begin(), top.end(), record.lines[0].begin());
    const std::u16string_view events = u"EVENT : Rec Sen";
    std::copy(events.begin(), events.end(), record.lines[2].begin());
    // The pipeline's video thread draws; the GUI thread only paints.
    std::thread video([&] { child.GetFacade()->DrawFrame(record); });
    video.join();
    ASSERT_TRUE(ProcessUntil([&] { return child.ShownImage().width() == 640; }, 10000));

    QImage shot;
    ProcessUntil(
        [&] {
            shot = child.screen()
                       ->grabWindow(0, 0, 0, 640, 480)
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            return shot.pixel(320, 240) != qRgb(0, 0, 0);
        },
        10000);
    ASSERT_EQ(shot.size(), QSize(640, 480));
    const auto expected = SwscaleToBgra(picture, 640, 480);

    // The picture: the middle band, away from the overlay, matches libswscale's.
    double error = 0;
    int count = 0;
    for (int y = 60; y < 400; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(shot.constScanLine(y));
        for (int x = 0; x < 640; ++x) {
            for (int c = 0; c < 3; ++c) {
                error +=
                    std::abs(row[x * 4 + c] - expected[(static_cast<size_t>(y) * 640 + x) * 4 + c]);
                ++count;
            }
        }
    }
    EXPECT_LT(error / count, 6.0);
    // The text with its shadow top left; two icons bottom left, the picture after them.
    int white = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 160; ++x) {
            white += (shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
        }
    }
    EXPECT_GT(white, 40);
    auto differs = [&](int x, int y) {
        const QRgb s = shot.pixel(x, y);
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 640 + x) * 4];
        return std::abs(qBlue(s) - e[0]) + std::abs(qGreen(s) - e[1]) + std::abs(qRed(s) - e[2]) >
               60;
    };
    EXPECT_TRUE(differs(2 + 16, 480 - 2 - 32 + 4));       // Rec
    EXPECT_TRUE(differs(2 + 32 + 16, 480 - 2 - 32 + 4));  // Sen
    EXPECT_FALSE(differs(2 + 64 + 40, 480 - 2 - 32 + 4));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    g_server = &server;
    server.UseForQt();
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
