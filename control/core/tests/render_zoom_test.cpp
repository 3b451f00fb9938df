// Partial zoom: the selection, pan and wheel gestures in the 1280 x 960 reference frame.
#include <gtest/gtest.h>

#include "control/core/render_zoom.h"

namespace control {
namespace {

// One mouse event and the client point where it happened, fed to HitTest in list order.
struct Gesture {
    ViewEvent event;
    Point p;
};

class ZoomGestureTest : public ::testing::Test {
protected:
    // Mode 1 is the one that takes gestures; ModeZeroTakesNoGestures shows that mode 0 ignores
    // them.
    ZoomGestureTest() { m_view.viewMode = 1; }
    // Every gesture goes through the same m_view and m_zoom, so state carries over between calls
    // and between Run calls. The zone of the last gesture is returned, or -1 for an empty list.
    int Run(std::initializer_list<Gesture> gestures) {
        int zone = -1;
        for (const Gesture& g : gestures) {
            zone = m_zoom.HitTest(m_view, g.event, g.p, m_client).zone;
        }
        return zone;
    }
    RenderViewState m_view;
    ZoomController m_zoom;
    // 704 x 528 has the same 4:3 shape as the 1280 x 960 reference frame, so one client pixel is
    // about 1.818 frame units either way.
    Rect m_client{0, 0, 704, 528};
};

TEST_F(ZoomGestureTest, DragSelectsWithTheClientAspectAndZoomsOnRelease) {
    EXPECT_EQ(Run({{ViewEvent::kLeftDown, {100, 100}}}), kZoneCross);
    EXPECT_EQ(Run({{ViewEvent::kMove, {300, 200}}}), kZoneCross);
    EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomSelecting);
    // A wide drag from (100, 100) to (300, 200) keeps its 200 px width, and the height follows at
    // 4:3, giving 150 and an end of (300, 250). Scaling by 1280/704 and 960/528, and rounding to
    // nearest, gives 181.8 → 182, 545.45 → 545 and 454.5 → 455.
    EXPECT_EQ(m_view.zoomRect, (Rect{182, 182, 545, 455}));  // end locked to (300, 250)
    // Releasing the button ends the selection. The selected rect becomes the zoom unchanged, and
    // the cursor zone turns to pan-ready.
    EXPECT_EQ(Run({{ViewEvent::kLeftUp, {300, 200}}}), kZonePanReady);
    EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomed);
    EXPECT_EQ(m_view.zoomRect, (Rect{182, 182, 545, 455}));
    EXPECT_FALSE(m_zoom.ButtonDown());
}

TEST_F(ZoomGestureTest, SelectionsTheFrameRejectsEndUnzoomed) {
    const struct {
        const char* name;
        Point from, to;
    } cases[] = {
        {"tiny drag", {100, 100}, {110, 105}},
        {"pushed onto the right edge", {600, 100}, {704, 110}},
        {"pushed onto the bottom edge", {100, 400}, {110, 528}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's state outlives each loop pass, so each case starts again from unzoomed.
        m_view.zoomState = RenderViewState::kZoomNone;
        Run({{ViewEvent::kLeftDown, c.from}, {ViewEvent::kMove, c.to}, {ViewEvent::kLeftUp, c.to}});
        EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomNone);
        EXPECT_TRUE(m_view.zoomRect.Empty());
    }
}

TEST_F(ZoomGestureTest, DraggingAZoomedPicturePansItWithTheMouseInsideTheFrame) {
    m_view.zoomState = RenderViewState::kZoomed;
    m_view.zoomRect = {182, 182, 545, 455};
    EXPECT_EQ(Run({{ViewEvent::kLeftDown, {300, 300}}}), kZonePanning);
    Run({{ViewEvent::kMove, {344, 300}}});  // 44 px right, 79.5 units: the view moves left
    // Only x moves, by 79 units, because the drag had no vertical part. The 363 x 273 size is
    // kept.
    EXPECT_EQ(m_view.zoomRect, (Rect{103, 182, 466, 455}));
    Run({{ViewEvent::kMove, {700, 520}}, {ViewEvent::kLeftUp, {700, 520}}});
    // The drag would push the view past the left and top edges. It is clamped into the frame at
    // the origin and keeps its size.
    EXPECT_EQ(m_view.zoomRect, (Rect{0, 0, 363, 273}));
    EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomed);
    // A click without movement zooms back out.
    Run({{ViewEvent::kLeftDown, {10, 10}}});
    // A click that does not move ends the zoom and takes the cursor back to the selection cross.
    EXPECT_EQ(Run({{ViewEvent::kLeftUp, {10, 10}}}), kZoneCross);
    EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomNone);
}

TEST_F(ZoomGestureTest, LeavingTheWindowDropsASelectionButNotAZoom) {
    Run({{ViewEvent::kLeftDown, {100, 100}}, {ViewEvent::kMove, {300, 200}}});
    // The return value asks for a redraw. It is true here because a selection in progress was
    // dropped, and false below because an existing zoom is kept.
    EXPECT_TRUE(m_zoom.OnViewEvent(m_view, ViewEvent::kLeave, 0));
    EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomNone);
    EXPECT_FALSE(m_zoom.ButtonDown());
    m_view.zoomState = RenderViewState::kZoomed;
    m_view.zoomRect = {16, 12, 1264, 948};
    EXPECT_FALSE(m_zoom.OnViewEvent(m_view, ViewEvent::kLeave, 0));
    EXPECT_EQ(m_view.zoomState, RenderViewState::kZoomed);
}

TEST_F(ZoomGestureTest, ModeZeroTakesNoGestures) {
    m_view.viewMode = 0;
    m_view.zoomState = RenderViewState::kZoomed;
    m_view.zoomRect = {16, 12, 1264, 948};
    // In mode 0 even a zoomed view gives the arrow, and neither click nor wheel changes the rect.
    EXPECT_EQ(Run({{ViewEvent::kLeftDown, {1, 1}}, {ViewEvent::kLeftUp, {1, 1}}}), kZoneArrow);
    EXPECT_FALSE(m_zoom.OnViewEvent(m_view, ViewEvent::kWheel, -120));
    EXPECT_EQ(m_view.zoomRect, (Rect{16, 12, 1264, 948}));
}

TEST_F(ZoomGestureTest, AZeroSizedClientNeitherDividesByZeroNorZooms) {
    m_client = {0, 0, 0, 0};
    // Every gesture lands in an empty client, so any scaling by client size has nothing to divide
    // by.
    Run({{ViewEvent::kLeftDown, {0, 0}}, {ViewEvent::kMove, {5, 5}}, {ViewEvent::kLeftUp, {5, 5}}});
    EXPECT_NE(m_view.zoomState, RenderViewState::kZoomed);
}

TEST(ZoomWheelTest, StepsInAndOutWithinTheFrame) {
    const struct {
        const char* name;
        int state;
        Rect start;
        int delta;  // wheel delta; toward the user is negative
        bool redraw;
        int endState;
        Rect end;
    } cases[] = {
        {"toward the user at full view", 0, {}, -120, true, 2, {16, 12, 1264, 948}},
        {"away at full view", 0, {}, 120, false, 0, {}},
        {"out to the frame", 2, {16, 12, 1264, 948}, 120, true, 2, {0, 0, 1280, 960}},
        {"out clamps at the frame", 2, {0, 0, 100, 75}, 120, true, 2, {0, 0, 132, 99}},
        {"in to the floor", 2, {0, 0, 72, 54}, -120, true, 2, {16, 12, 56, 42}},
        {"in below the floor stays", 2, {0, 0, 71, 53}, -120, false, 2, {0, 0, 71, 53}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderViewState view;
        view.viewMode = 1;
        view.zoomState = c.state;
        view.zoomRect = c.start;
        ZoomController zoom;
        EXPECT_EQ(zoom.OnViewEvent(view, ViewEvent::kWheel, c.delta), c.redraw);
        EXPECT_EQ(view.zoomState, c.endState);
        EXPECT_EQ(view.zoomRect, c.end);
    }
}

TEST(ZoomGeometryTest, ClampAndAspectLock) {
    const struct {
        Rect r, clamped;
    } clamps[] = {
        {{1200, 900, 1300, 1000}, {1180, 860, 1280, 960}},
        {{-20, -10, 80, 65}, {0, 0, 100, 75}},
        {{-10, -10, 1300, 980}, {0, 0, 1280, 960}},
        {{10, 10, 50, 40}, {10, 10, 50, 40}},
    };
    // A rect that fits is shifted inside the frame with its size kept, so 100 x 100 at 1200
    // becomes 1180..1280. A rect larger than the frame becomes the whole frame.
    for (const auto& c : clamps) {
        EXPECT_EQ(ClampRectInto(kReferenceFrame, c.r), c.clamped);
    }
    const Rect client{0, 0, 704, 528};
    const struct {
        Point s, e, locked;
    } locks[] = {
        {{100, 100}, {300, 200}, {300, 250}},  // wide drag: height follows
        {{100, 100}, {150, 300}, {366, 300}},  // tall drag: width follows
        {{100, 100}, {-100, 50}, {-33, 0}},    // wide upward, pushed onto the top edge
        {{100, 100}, {100, 300}, {100, 300}},  // no width: left alone
        {{600, 100}, {610, 400}, {704, 178}},  // tall, pushed onto the right edge
    };
    for (const auto& c : locks) {
        Point e = c.e;
        LockSelectionAspect(client, c.s, e);
        EXPECT_EQ(e, c.locked) << c.e.x << "," << c.e.y;
    }
}

}  // namespace
}  // namespace control
