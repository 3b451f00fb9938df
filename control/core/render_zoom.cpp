/*
 * Partial-zoom geometry and the mouse gesture that drives it, all in the 1280 x 960 reference
 * frame. Client-area points are mapped into that frame by ScalePoint and ScaleRect, and a drag is
 * held to the client's aspect ratio by LockSelectionAspect. Every change to the view goes through
 * SetZoomState, which keeps a zoomed rectangle inside the frame and at least 40 x 30, or else
 * drops back to no zoom. ZoomController keeps the gesture between events: the button state,
 * whether it moved, the pan anchor and the selection's corners, all cleared when the button goes
 * up or the pointer leaves.
 */
#include "control/core/render_zoom.h"

#include <cstdint>
#include <cstdlib>

namespace control {

namespace {

// Rounds by adding 0.5 and truncating, so halves go up only for results that are not negative: 333
// mapped from 800 to 1280 is 532.8 + 0.5, giving 533.
int Scale(int value, int to, int from) {
    return static_cast<int>(static_cast<double>(value) * to / from + 0.5);
}

// Zero counts as positive; the callers use it only after ruling out a zero difference.
int Sign(int v) {
    return v < 0 ? -1 : 1;
}

Rect Normalised(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Right and bottom edges are excluded, so a point at x 1280 or y 960 is outside.
bool InsideFrame(int x, int y) {
    return x >= 0 && x < kReferenceWidth && y >= 0 && y < kReferenceHeight;
}

// Moves left and right in by s each and sets the height to three quarters of the new width,
// centred: the full frame with s 16 gives dy ((32 - 1280) * 960 / 1280 + 960) / 2 = 12, so {16,
// 12, 1264, 948}, 1248 x 936.
void ZoomIn(Rect& r, int s) {
    const int w = r.Width();
    const int h = r.Height();
    const int dy = ((2 * s - w) * kReferenceHeight / kReferenceWidth + h) / 2;
    r = {r.left + s, r.top + dy, r.right - s, r.bottom - dy};
}

}  // namespace

Point ScalePoint(Point p, const Rect& from, const Rect& to) {
    if (from.Width() == 0 || from.Height() == 0) {
        return {0, 0};
    }
    return {Scale(p.x, to.Width(), from.Width()), Scale(p.y, to.Height(), from.Height())};
}

Rect ScaleRect(const Rect& r, const Rect& from, const Rect& to) {
    const Point lt = ScalePoint({r.left, r.top}, from, to);
    const Point rb = ScalePoint({r.right, r.bottom}, from, to);
    return {lt.x, lt.y, rb.x, rb.y};
}

// A selection is stored unchecked because it is redrawn while the drag goes on; a zoomed rectangle
// that fails the bounds or size check, like any other state, clears the zoom rather than keeping
// the previous one.
void SetZoomState(RenderViewState& view, int state, const Rect& r) {
    if (state == RenderViewState::kZoomSelecting) {
        view.zoomRect = r;
        view.zoomState = state;
        return;
    }
    if (state == RenderViewState::kZoomed && r.left >= 0 && r.top >= 0 && r.Width() >= 40 &&
        r.Height() >= 30 && r.right <= kReferenceWidth && r.bottom <= kReferenceHeight) {
        view.zoomRect = r;
        view.zoomState = state;
        return;
    }
    view.zoomState = RenderViewState::kZoomNone;
    view.zoomRect = {};
}

// Shifts r back inside b on each axis, keeping its size where it fits and cutting it to b where it
// is wider: in the reference frame, {1200, 0, 1320, 90} becomes {1160, 0, 1280, 90}.
Rect ClampRectInto(const Rect& b, Rect r) {
    if (r.left >= b.left && r.right > b.right) {
        r.left -= r.right - b.right;
        r.right = b.right;
        r.left = std::max(r.left, b.left);
    } else if (r.left < b.left) {
        r.right += b.left - r.left;
        r.left = b.left;
        r.right = std::min(r.right, b.right);
    }
    if (r.top >= b.top && r.bottom > b.bottom) {
        r.top -= r.bottom - b.bottom;
        r.bottom = b.bottom;
        r.top = std::max(r.top, b.top);
    } else if (r.top < b.top) {
        r.bottom += b.top - r.top;
        r.top = b.top;
        r.bottom = std::min(r.bottom, b.bottom);
    }
    return r;
}

// Extends whichever side of the drag falls short of the client's aspect ratio; if that runs past
// the client edge, it pins to the edge and shortens the other side instead. With an 800 x 600
// client, a drag from (100, 100) to (300, 150) is short in y, so e.y becomes 100 + 200 * 600 / 800
// = 250. The cross products are kept in 64 bits.
void LockSelectionAspect(const Rect& c, Point s, Point& e) {
    const int64_t w = c.Width();
    const int64_t h = c.Height();
    const int dx = e.x - s.x;
    const int dy = e.y - s.y;
    // A drag along one axis only, or an empty client, is left as it is.
    if (dx == 0 || dy == 0 || w <= 0 || h <= 0) {
        return;
    }
    const int64_t adx = std::abs(dx);
    const int64_t ady = std::abs(dy);
    if (ady * w == adx * h) {
        return;
    }
    if (ady * w < adx * h) {
        e.y = s.y + Sign(dy) * static_cast<int>(adx * h / w);
        if ((dy < 0 && e.y < c.top) || (dy > 0 && e.y > c.bottom)) {
            e.y = dy < 0 ? c.top : c.bottom;
            e.x = s.x + Sign(dx) * static_cast<int>(w * std::abs(e.y - s.y) / h);
        }
    } else {
        e.x = s.x + Sign(dx) * static_cast<int>(ady * w / h);
        if ((dx < 0 && e.x < c.left) || (dx > 0 && e.x > c.right)) {
            e.x = dx < 0 ? c.left : c.right;
            e.y = s.y + Sign(dy) * static_cast<int>(h * std::abs(e.x - s.x) / w);
        }
    }
}

// Always reports a change, so every reset asks for a redraw.
bool ZoomReset(RenderViewState& view) {
    SetZoomState(view, RenderViewState::kZoomNone);
    return true;
}

// The clamp stops a pan at the frame's edge with the size unchanged; a pan that is fully blocked
// still reports a redraw.
bool ZoomPan(RenderViewState& view, Point d) {
    if (view.zoomState != RenderViewState::kZoomed || view.zoomRect.Empty()) {
        return false;
    }
    Rect r = view.zoomRect;
    r = {r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y};
    SetZoomState(view, RenderViewState::kZoomed, ClampRectInto(kReferenceFrame, r));
    return true;
}

bool ZoomWheel(RenderViewState& view, int s) {
    if (view.zoomState != RenderViewState::kZoomed || view.zoomRect.Empty()) {
        // Not zoomed yet: a zoom-in step starts from the whole frame, and anything else does
        // nothing.
        if (s < 1) {
            return false;
        }
        Rect r = kReferenceFrame;
        ZoomIn(r, s);
        SetZoomState(view, RenderViewState::kZoomed, r);
        return true;
    }
    Rect r = view.zoomRect;
    if (s >= 1) {
        ZoomIn(r, s);
    } else if (s < 0) {
        // Zooming out grows the width by 2a and sets the height to three quarters of it before the
        // clamp, so {16, 12, 1264, 948} with a 16 reaches the whole frame.
        const int a = -s;
        const int dy = ((2 * a + r.Width()) * kReferenceHeight / kReferenceWidth - r.Height()) / 2;
        r = ClampRectInto(kReferenceFrame, {r.left - a, r.top - dy, r.right + a, r.bottom + dy});
    }
    // A result below 40 x 30 leaves the current zoom untouched; a step of 0 on a zoomed view
    // re-sets the same rectangle and still reports a redraw.
    if (r.Width() < 40 || r.Height() < 30) {
        return false;
    }
    SetZoomState(view, RenderViewState::kZoomed, r);
    return true;
}

bool ZoomTo(RenderViewState& view, const Rect& r) {
    // Because InsideFrame excludes the far edges, a rectangle reaching x 1280 or y 960 is refused
    // here; SetZoomState then clears the zoom if the rectangle is under 40 x 30, and true is still
    // returned.
    if (!InsideFrame(r.left, r.top) || !InsideFrame(r.right, r.bottom)) {
        return false;
    }
    SetZoomState(view, RenderViewState::kZoomed, r);
    return true;
}

void ZoomController::ClearGesture() {
    m_buttonDown = false;
    m_moved = false;
    m_anchor = m_start = m_end = Point{};
}

ZoomController::Result ZoomController::HitTest(RenderViewState& view, ViewEvent event, Point p,
                                               const Rect& client) {
    Result result;
    // Outside partial-zoom mode, every event gets the arrow cursor and no redraw.
    if (view.viewMode != 1) {
        return result;
    }
    const bool zoomed = view.zoomState == RenderViewState::kZoomed;
    switch (event) {
        case ViewEvent::kLeftDown:
            m_buttonDown = true;
            // Pressing on a zoomed picture starts a pan from this point; otherwise it starts a new
            // selection and clears any leftover one.
            if (zoomed) {
                m_anchor = p;
                result.zone = kZonePanning;
            } else {
                m_start = p;
                result.redraw = ZoomReset(view);
                result.zone = kZoneCross;
            }
            return result;
        case ViewEvent::kMove:
            if (!m_buttonDown) {
                result.zone = zoomed ? kZonePanReady : kZoneCross;
                return result;
            }
            m_moved = true;
            if (zoomed) {
                // The delta is the anchor minus the pointer in reference units, so the rectangle
                // moves against the drag and the picture follows the cursor. The anchor moves only
                // on a non-zero delta, so small moves add up instead of being lost to rounding.
                const Point d =
                    ScalePoint({m_anchor.x - p.x, m_anchor.y - p.y}, client, kReferenceFrame);
                if (d.x != 0 || d.y != 0) {
                    result.redraw = ZoomPan(view, d);
                    m_anchor = p;
                }
                result.zone = kZonePanning;
            } else {
                // The selection is shown while dragging, its corner held to the client's aspect
                // ratio and stored as selecting in reference units.
                m_end = p;
                LockSelectionAspect(client, m_start, m_end);
                SetZoomState(view, RenderViewState::kZoomSelecting,
                             ScaleRect(Normalised(m_start, m_end), client, kReferenceFrame));
                result.redraw = true;
                result.zone = kZoneCross;
            }
            return result;
        case ViewEvent::kLeftUp:
            if (!m_buttonDown) {
                return result;
            }
            if (m_moved) {
                if (zoomed) {
                    const Point d =
                        ScalePoint({m_anchor.x - p.x, m_anchor.y - p.y}, client, kReferenceFrame);
                    if (d.x != 0 || d.y != 0) {
                        result.redraw = ZoomPan(view, d);
                    }
                } else {
                    m_end = p;
                    LockSelectionAspect(client, m_start, m_end);
                    result.redraw = ZoomTo(
                        view, ScaleRect(Normalised(m_start, m_end), client, kReferenceFrame));
                    // A selection the frame does not take is dropped, not left on the picture.
                    if (view.zoomState == RenderViewState::kZoomSelecting) {
                        result.redraw = ZoomReset(view);
                    }
                }
                // The pan-ready cursor follows any drag, including a selection that was dropped.
                result.zone = kZonePanReady;
            } else if (zoomed) {
                result.redraw = ZoomReset(view);
                result.zone = kZoneCross;
            }
            ClearGesture();
            return result;
        default:
            return result;
    }
}

bool ZoomController::OnViewEvent(RenderViewState& view, ViewEvent event, int data) {
    if (view.viewMode != 1) {
        return false;
    }
    if (event == ViewEvent::kWheel) {
        // A negative wheel delta zooms in by 16 and a positive one zooms out by 16.
        return ZoomWheel(view, data < 0 ? 16 : data > 0 ? -16 : 0);
    }
    if (event != ViewEvent::kLeave) {
        return false;
    }
    bool redraw = false;
    // Leaving cancels a selection in progress but keeps a zoom; forgetting the button means a
    // release outside is ignored.
    if (view.zoomState == RenderViewState::kZoomSelecting) {
        redraw = ZoomReset(view);
    }
    ClearGesture();
    return redraw;
}

}  // namespace control
