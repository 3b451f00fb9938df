// The video window on a real X server the test starts itself (Xvfb, stopped by its pid): a
// picture converted to YUY2 and drawn from a worker thread, with texts and icons, then a
// screenshot of the screen compared with libswscale's picture and the overlay's layout. The
// screenshot is kept as viewer-window.png beside the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <thread>

#include "test_pictures.h"
#include "testing/private_x_server.h"
#include "testing/qt_widgets.h"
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
    using platform::video::testing::MakePicture;
    using platform::video::testing::SwscaleToBgra;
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

    QImage shot;
    ProcessUntil(
        [&] {
            shot = dialog.screen()
                       ->grabWindow(0, 40, 20, 640, 480)
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            return shot.pixel(320, 240) != qRgb(0, 0, 0);
        },
        10000);
    ASSERT_EQ(shot.size(), QSize(640, 480));
    shot.save(QStringLiteral(CAMSUITE_BINARY_DIR "/viewer-window.png"));
    const auto expected = SwscaleToBgra(picture, 640, 480);

    // The middle band, away from the overlay, is libswscale's picture.
    double error = 0;
    int count = 0;
    for (int y = 60; y < 400; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(shot.constScanLine(y));
        for (int x = 4; x < 636; ++x) {
            for (int c = 0; c < 3; ++c) {
                error +=
                    std::abs(row[x * 4 + c] - expected[(static_cast<size_t>(y) * 640 + x) * 4 + c]);
                ++count;
            }
        }
    }
    EXPECT_LT(error / count, 8.0);
    int white = 0;
    for (int y = 1; y < 30; ++y) {
        for (int x = 1; x < 200; ++x) {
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
    const int iconY = 480 - 2 - kOverlayIconSize / 2;
    EXPECT_TRUE(differs(2 + 16, iconY));        // speaker
    EXPECT_TRUE(differs(2 + 32 + 16, iconY));   // rec, recording form
    EXPECT_TRUE(differs(2 + 64 + 16, iconY));   // sen
    EXPECT_FALSE(differs(2 + 96 + 40, iconY));  // nothing after them
    outputs.Close(0);
}

}  // namespace
}  // namespace viewer

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::PrivateXServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    server.UseForQt();
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
