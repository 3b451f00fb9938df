// The widget on the offscreen platform: surfaces presented from another thread while the GUI
// thread paints, each painted whole and the newest last, and copies of plain memory alike.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/qt/presenter_widget.h"

namespace platform::video {
namespace {

constexpr Size kSize{64, 48};

void Fill(Surface& s, uint32_t value) {
    for (int y = 0; y < s.Height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(s.Data() + static_cast<size_t>(y) * s.Pitch());
        std::fill(row, row + s.Width(), value);
    }
}

// The value every pixel of the image holds, or nothing when they differ (the picture is torn).
std::optional<uint32_t> Uniform(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const uint32_t first = rgb.pixel(0, 0) & 0xFFFFFF;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            if ((rgb.pixel(x, y) & 0xFFFFFF) != first) {
                return std::nullopt;
            }
        }
    }
    return first;
}

// The colour of frame k: never 0, and neighbours differ in every channel.
uint32_t Colour(int k) {
    return static_cast<uint32_t>(0x010101 * (1 + k % 250));
}

TEST(PresenterWidgetTest, SurfacesPresentedWhilePaintingArePaintedWholeAndTheNewestLast) {
    PresenterWidget widget;
    widget.resize(kSize.width, kSize.height);
    widget.show();
    constexpr int kFrames = 3000;
    std::atomic<bool> done{false};
    std::thread presenter([&] {
        std::unique_ptr<Surface> surface;
        for (int k = 1; k <= kFrames; ++k) {
            if (!surface) {
                surface = Surface::Make({kSize.width, kSize.height, PixelFormat::kBGRA});
            }
            Fill(*surface, Colour(k));
            widget.PresentSurface(surface, kSize);
        }
        done = true;
    });
    int painted = 0;
    int torn = 0;
    while (!done) {
        const QImage shown = widget.grab().toImage();
        torn += !Uniform(shown);
        torn += !widget.ShownImage().isNull() && !Uniform(widget.ShownImage());
        ++painted;
    }
    presenter.join();
    QApplication::processEvents();
    EXPECT_EQ(torn, 0) << "of " << painted << " paints";
    EXPECT_EQ(Uniform(widget.grab().toImage()), Colour(kFrames));
}

// What reached the screen is counted, not what was handed in: pictures a newer one replaced before
// any paint never showed.
TEST(PresenterWidgetTest, OnlyPicturesAPaintTookAreCountedShown) {
    PresenterWidget widget;
    widget.resize(kSize.width, kSize.height);
    widget.show();
    QApplication::processEvents();
    const uint64_t before = widget.PicturesShown();
    std::unique_ptr<Surface> surface;
    for (int k = 1; k <= 3; ++k) {
        if (!surface) {
            surface = Surface::Make({kSize.width, kSize.height, PixelFormat::kBGRA});
        }
        Fill(*surface, Colour(k));
        widget.PresentSurface(surface, kSize);
    }
    EXPECT_EQ(widget.PicturesShown(), before);
    (void)widget.grab();
    EXPECT_EQ(widget.PicturesShown(), before + 1);
    EXPECT_EQ(Uniform(widget.ShownImage()), Colour(3));
    (void)widget.grab();  // a repaint of the same picture is no new picture
    EXPECT_EQ(widget.PicturesShown(), before + 1);
}

TEST(PresenterWidgetTest, CopiedPicturesAndSurfacesOfTheWrongKindAreHandledApart) {
    PresenterWidget widget;
    widget.resize(kSize.width, kSize.height);
    widget.show();
    std::vector<uint32_t> pixels(static_cast<size_t>(kSize.width) * kSize.height, 0x336699);
    widget.Present(reinterpret_cast<const uint8_t*>(pixels.data()), kSize.width * 4, kSize);
    EXPECT_EQ(Uniform(widget.grab().toImage()), 0x336699u);
    // A surface smaller than the size claimed, or not BGRA, is refused and stays with its owner.
    auto small = Surface::Make({kSize.width / 2, kSize.height, PixelFormat::kBGRA});
    auto planar = Surface::Make({kSize.width, kSize.height, PixelFormat::kYV12});
    for (auto* s : {&small, &planar}) {
        Surface* before = s->get();
        widget.PresentSurface(*s, kSize);
        EXPECT_EQ(s->get(), before);
    }
    EXPECT_EQ(Uniform(widget.grab().toImage()), 0x336699u);
}

}  // namespace
}  // namespace platform::video
