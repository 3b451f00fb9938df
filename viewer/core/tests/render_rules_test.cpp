// The renderer's layout rules as tables.
#include "viewer/core/render_rules.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

// The rows show the icons coming out in a fixed order of kind, record, motion, sensor and then
// relay, whatever order their letters take in the line. For example, "SeRrMC" yields record first.
// A line without the marker, or with nothing after it, gives no icons.
TEST(EventIconsTest, Table) {
    using I = EventItem;
    const struct {
        const char* line;
        std::vector<EventIcon> icons;
    } cases[] = {
        {"EVENT : Cr", {{I::kRec, 1}}},
        {"EVENT : CeMr", {{I::kRec, 0}, {I::kMot, 1}}},
        {"EVENT : MrS", {{I::kMot, 1}, {I::kSen, 1}}},  // the form carries over
        {"EVENT : CrMe R", {{I::kRec, 1}, {I::kMot, 0}, {I::kRel, 0}}},
        {"EVENT : SeRrMC", {{I::kRec, 0}, {I::kMot, 0}, {I::kSen, 0}, {I::kRel, 1}}},
        {"EVENT : ", {}},
        {"EVENT :", {}},
        {"Cr Mr Sr", {}},                 // no marker
        {"xEVENT : Cr", {{I::kRec, 1}}},  // letters counted after the first eight characters
        {"EVENT : x", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseEventIcons(c.line), c.icons) << c.line;
    }
}

// The font height steps on width times height: below 120,000 it is 12, from 120,000 to below
// 480,000 it is 18, and from 480,000 up it is 24. For example, 400x300 is 120,000 and gets 18, and
// 800x599 is 479,200 and also gets 18.
TEST(OverlayFontTest, ThresholdsByArea) {
    const struct {
        int width, height, font;
    } cases[] = {{0, 0, 12},      {400, 299, 12},  {400, 300, 18}, {120000, 1, 18},
                 {119999, 1, 12}, {800, 599, 18},  {800, 600, 24}, {480000, 1, 24},
                 {479999, 1, 18}, {2048, 1536, 24}};
    for (const auto& c : cases) {
        EXPECT_EQ(OverlayFontHeight({0, 0, c.width, c.height}), c.font)
            << c.width << "x" << c.height;
    }
}

TEST(ClipTest, CappedByTheAreaAtTheTopLeft) {
    using platform::video::Rect;
    // The rectangle's extent, 650-10 by 500-20, is moved to the top left as 640x480.
    EXPECT_EQ(ClipFor({10, 20, 650, 500}, 2048, 1536), (Rect{0, 0, 640, 480}));
    // An extent larger than the area is cut to the area, 2048x1536.
    EXPECT_EQ(ClipFor({0, 0, 3000, 2000}, 2048, 1536), (Rect{0, 0, 2048, 1536}));
    // Ends before starts give a negative extent, which clips to nothing.
    EXPECT_EQ(ClipFor({100, 100, 50, 50}, 2048, 1536), (Rect{0, 0, 0, 0}));
}

TEST(VideoSurfaceTest, GrowsSideBySide) {
    // Each side grows on its own to the larger of the surface and the frame. A wider but shorter
    // frame widens the surface to 2560 and keeps its height of 1536.
    EXPECT_EQ(GrownVideoSurface({2048, 1536}, 2560, 1440), (SurfaceSize{2560, 1536}));
    EXPECT_EQ(GrownVideoSurface({2560, 1536}, 704, 2000), (SurfaceSize{2560, 2000}));
    EXPECT_EQ(GrownVideoSurface({2048, 1536}, 640, 480), (SurfaceSize{2048, 1536}));
}

}  // namespace
}  // namespace viewer
