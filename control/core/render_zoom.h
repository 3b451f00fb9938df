#pragma once
// Partial-zoom geometry and the gesture controller: drag a selection, pan a zoomed picture,
// wheel in and out, click to zoom back out. Qt-free; the caller holds the renderer's lock while
// it changes the view state and redraws afterwards when told to.
#include "control/core/render_view_state.h"

namespace control {

// x * to.width / from.width (and y likewise) rounded half up; origins are not used. A zero-sized
// `from` gives (0, 0).
Point ScalePoint(Point p, const Rect& from, const Rect& to);
Rect ScaleRect(const Rect& r, const Rect& from, const Rect& to);
// States 0 none, 1 selecting (R as is), 2 zoomed (R checked: inside the frame, at least 40 x 30).
void SetZoomState(RenderViewState& view, int state, const Rect& r = {});
Rect ClampRectInto(const Rect& bounds, Rect r);
// Moves `end` so the drag from `start` has the client area's aspect ratio and stays inside it.
void LockSelectionAspect(const Rect& client, Point start, Point& end);

enum class ZoomOpCode { kReset = 0, kPan = 1, kWheel = 2, kZoomTo = 3 };
// True when the view changed and wants a redraw.
bool ZoomReset(RenderViewState& view);
bool ZoomPan(RenderViewState& view, Point delta);
bool ZoomWheel(RenderViewState& view, int step);
bool ZoomTo(RenderViewState& view, const Rect& r);

enum class ViewEvent : int {
    kRightDown = 0,
    kRightUp = 1,
    kLeftDown = 2,
    kMove = 3,
    kLeftUp = 4,
    kWheel = 6,
    kLeave = 7,
};

enum CursorZone : int {
    kZoneNo = 0,
    kZoneArrow = 1,
    kZoneCross = 2,
    kZonePanReady = 3,
    kZonePanning = 4,
};

class ZoomController {
public:
    struct Result {
        int zone = kZoneArrow;
        bool redraw = false;
    };
    Result HitTest(RenderViewState& view, ViewEvent event, Point p, const Rect& client);
    // Wheel (data = the wheel delta) and leave; true when a redraw is due.
    bool OnViewEvent(RenderViewState& view, ViewEvent event, int data);

    bool ButtonDown() const { return m_buttonDown; }
    bool Moved() const { return m_moved; }

private:
    void ClearGesture();

    bool m_buttonDown = false;
    bool m_moved = false;
    Point m_anchor;
    Point m_start;
    Point m_end;
};

}  // namespace control
