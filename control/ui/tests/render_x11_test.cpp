// The render child on a real X server: a private Xvfb started here and stopped by its pid, a
// picture presented from a worker thread, and a screenshot of the screen compared with the
// expected layout (libswscale's picture, the overlay text top left, icons bottom left).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <thread>

#include "control/ui/render_s_ctrl.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
#include "testing/screen_shot.h"
#include "testing/test_pictures.h"

namespace {

using testing_support::PrivateXServer;
using testing_support::ProcessUntil;

PrivateXServer* g_server = nullptr;

TEST(RenderOnX11Test, ScreenshotShowsThePictureWithItsOverlay) {
    using namespace control;
    using namespace control::ui;
    using namespace platform::video::testing;  // the pictures and the screenshot's checks

    CRenderSCtrl child;
    child.setWindowFlag(Qt::FramelessWindowHint);
    child.setGeometry(0, 0, 640, 480);
    child.show();
    ASSERT_TRUE(
        ProcessUntil([&] { return child.isVisible() && child.ClientSize().width == 640; }, 10000));

    const auto picture = MakePicture(704, 480);
    media::PictureDesc desc;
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

    const QImage shot = GrabScreen(child, {0, 0, 640, 480}, 10000);
    ASSERT_EQ(shot.size(), QSize(640, 480));
    const auto expected = SwscaleToBgra(picture, 640, 480);

    // The picture: the middle band, away from the overlay, matches libswscale's.
    EXPECT_LT(MeanError(shot, expected, QRect(QPoint(0, 60), QPoint(639, 399))), 6.0);
    // The text with its shadow top left; two icons bottom left, the picture after them.
    EXPECT_GT(WhitePixels(shot, QRect(QPoint(0, 0), QPoint(159, 29))), 40);
    auto differs = [&](int x, int y) { return Differs(shot, expected, x, y); };
    EXPECT_TRUE(differs(2 + 16, 480 - 2 - 32 + 4));       // Rec
    EXPECT_TRUE(differs(2 + 32 + 16, 480 - 2 - 32 + 4));  // Sen
    EXPECT_FALSE(differs(2 + 64 + 40, 480 - 2 - 32 + 4));
}

}  // namespace

int main(int argc, char** argv) {
    return testing_support::RunTestsOnPrivateXServer(
        argc, argv, [](PrivateXServer& server) { g_server = &server; });
}
