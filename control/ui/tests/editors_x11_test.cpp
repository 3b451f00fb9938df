// Both editors over a live picture on the private Xvfb: the render child shows a presented
// picture, the editors lie over it, and a screenshot shows the picture through the key colour,
// blended with cells and zones at the editors' opacity.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <cstdlib>
#include <thread>

#include "control/ui/editor_host.h"
#include "control/ui/render_s_ctrl.h"
#include "testing/test_pictures.h"

namespace {

// Processes Qt events in slices of at most 20 ms until done() holds or boundMs have passed, then
// returns done() once more, so a condition met during the last slice still counts.
template <class Done>
bool Pump(Done done, int boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST(EditorsOnX11Test, ScreenshotShowsBothEditorsOverTheLivePicture) {
    using namespace control;
    using namespace control::ui;
    using platform::video::testing::MakePicture;
    using platform::video::testing::SwscaleToBgra;

    // Frameless and at the origin, so the screen grab of 640 x 480 from (0, 0) below covers
    // exactly the window and the render child.
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 640, 480);
    CRenderSCtrl child(&window);
    child.setGeometry(0, 0, 640, 480);
    window.show();
    // Waits until the child is shown and reports its full 640-pixel width before any frame is
    // drawn into it.
    ASSERT_TRUE(Pump([&] { return child.isVisible() && child.ClientSize().width == 640; }, 10000));

    const auto picture = MakePicture(640, 480);
    media::PictureDesc desc;
    desc.SetFourCC(platform::video::kFourCCYV12);
    desc.SetSize(picture.width, picture.height);
    // YV12 keeps the V plane before U, hence v is passed ahead of u.
    desc.SetPlanes(picture.y.data(), picture.v.data(), picture.u.data(), picture.yStride,
                   picture.chromaStride);
    FrameDrawRecord record;
    record.picture = &desc;
    // The frame is drawn from a thread of its own, as a video thread would; join() only means it
    // has been handed over, and pumping events is still needed before ShownImage reaches 640 wide.
    std::thread video([&] { child.GetFacade()->DrawFrame(record); });
    video.join();
    ASSERT_TRUE(Pump([&] { return child.ShownImage().width() == 640; }, 10000));

    CEditorHost host(&window, &child);
    host.SetTransAlpha(128);
    // 640 / 4 and 480 / 3 give square cells of 160, so setting the first cell of row 0 covers
    // (0..159, 0..159), where the "set cell" spot at (80, 100) lies.
    ASSERT_EQ(host.SetMD(4, 3), 1);  // cells 160 x 160
    host.SetMD_Dat(0, "1");
    host.SetMD_Apply();
    ASSERT_EQ(host.SetPM(640, 480, 0, 1), 1);
    host.SetPM_Dat(0, "1,400,300,600,460,0");  // black
    host.SetPM_Apply();
    EXPECT_EQ(host.MdEditor()->geometry(), child.geometry());

    const auto expected = SwscaleToBgra(picture, 640, 480);
    auto pictureAt = [&](int x, int y) {
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 640 + x) * 4];
        return qRgb(e[2], e[1], e[0]);
    };
    // Mixes at alpha 128 as over * 128 + under * 127, over 255; white over black gives 128.
    auto blend = [](QRgb over, QRgb under) {
        auto mix = [](int a, int b) { return (a * 128 + b * 127) / 255; };
        return qRgb(mix(qRed(over), qRed(under)), mix(qGreen(over), qGreen(under)),
                    mix(qBlue(over), qBlue(under)));
    };
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) <=
               24;
    };
    struct Spot {
        int x, y;
        QRgb want;
        const char* what;
    };
    const Spot spots[] = {
        {80, 100, blend(qRgb(255, 255, 255), pictureAt(80, 100)), "set cell"},
        {400, 100, pictureAt(400, 100), "clear cell: the picture"},
        {240, 250, pictureAt(240, 250), "clear cell below"},
        {320, 250, blend(qRgb(0, 128, 0), pictureAt(320, 250)), "grid line"},
        {580, 440, blend(qRgb(0, 0, 0), pictureAt(580, 440)), "black zone"},
    };
    QImage shot;
    // The grab is repeated until every spot matches or 10 s pass; Pump's result is ignored so that
    // each failing spot is reported on its own below, from the last shot taken.
    Pump(
        [&] {
            shot = window.screen()
                       ->grabWindow(0, 0, 0, 640, 480)
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
            for (const Spot& s : spots) {
                if (!near(shot.pixel(s.x, s.y), s.want)) {
                    return false;
                }
            }
            return true;
        },
        10000);
    ASSERT_EQ(shot.size(), QSize(640, 480));
    if (const char* dir = std::getenv("EDITORS_SCREENSHOT_DIR")) {
        shot.save(QString::fromUtf8(dir) + "/editors-xvfb.png");
    }
    for (const Spot& s : spots) {
        const QRgb got = shot.pixel(s.x, s.y);
        EXPECT_TRUE(near(got, s.want))
            << s.what << ": got " << std::hex << got << " want " << s.want;
    }
    host.CloseAll();
}

}  // namespace
