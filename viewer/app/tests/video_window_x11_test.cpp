// The video window on a real X server the test starts itself (Xvfb, stopped by its pid): a
// picture converted to YUY2 and drawn from a worker thread, with texts and icons, then a
// screenshot of the screen compared with libswscale's picture and the overlay's layout. The
// screenshot is kept as viewer-window.png beside the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <thread>

#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
#include "testing/screen_shot.h"
#include "testing/test_pictures.h"
#include "viewer/app/output_manager.h"
#include "viewer/core/pixel_convert.h"

namespace viewer {
namespace {

using testing_support::ProcessUntil;

class NoPrompt final : public platform::Prompt {
public:
    void Show(std::string_view text) override { ADD_FAILURE() << text; }
};

TEST(VideoWindowOnX11Test, ScreenshotShowsThePictureWithItsOverlay) {
    using namespace platform::video::testing;  // the pictures and the screenshot's checks
    QWidget dialog;
    dialog.setWindowFlag(Qt::FramelessWindowHint);
    dialog.setGeometry(0, 0, 720, 520);
    dialog.show();
    ASSERT_TRUE(ProcessUntil([&] { return dialog.isVisible(); }, 10000));

    NoPrompt prompt;
    COutputManager outputs(prompt);
    const platform::video::Rect display{40, 20, 680, 500};  // 640 x 480 inside the dialog
    ASSERT_EQ(outputs.Open(0, &dialog, {0, 0, 2048, 1536}, display, platform::video::kFourCCYUY2),
              1);
    outputs.Activate(0);
    outputs.SetTextLine(0, 0, "CAM 1 WWWW");
    outputs.SetTextLine(0, 2, "EVENT : CrSe");
    outputs.SetSpeakerIcon(0, true);

    const auto picture = MakePicture(704, 480);
    std::vector<uint8_t> yuy2(704 * 480 * 2);
    ASSERT_TRUE(ConvertToYuy2(yuy2.data(), 704 * 2, picture.y.data(), picture.u.data(),
                              picture.v.data(), picture.yStride, picture.chromaStride, 704, 480));
    // The decode thread draws; the GUI thread only paints what it was handed.
    std::thread decode([&] {
        outputs.DrawFrame(0, {platform::video::kFourCCYUY2, 704, 480, yuy2.data()});
    });
    decode.join();
    platform::video::PresenterWidget* widget = outputs.Window(0)->Widget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return widget->ShownImage().width() == 640; }, 10000));

    const QImage shot = GrabScreen(dialog, {40, 20, 640, 480}, 10000);
    ASSERT_EQ(shot.size(), QSize(640, 480));
    shot.save(QStringLiteral(CAMSUITE_BINARY_DIR "/viewer-window.png"));
    const auto expected = SwscaleToBgra(picture, 640, 480);

    // The middle band, away from the overlay, is libswscale's picture.
    EXPECT_LT(MeanError(shot, expected, QRect(QPoint(4, 60), QPoint(635, 399))), 8.0);
    EXPECT_GT(WhitePixels(shot, QRect(QPoint(1, 1), QPoint(199, 29))), 40);
    auto differs = [&](int x, int y) { return Differs(shot, expected, x, y); };
    const int iconY = 480 - 2 - kOverlayIconSize / 2;
    EXPECT_TRUE(differs(2 + 16, iconY));        // speaker
    EXPECT_TRUE(differs(2 + 32 + 16, iconY));   // rec, recording form
    EXPECT_TRUE(differs(2 + 64 + 16, iconY));   // sen
    EXPECT_FALSE(differs(2 + 96 + 40, iconY));  // nothing after them
    outputs.Close(0);
}

}  // namespace
}  // namespace viewer
