/*
 * Runs the widget that hosts the render facade and turns Qt input into facade calls, cursor shapes
 * and owner callbacks. Each mouse handler first offers the event to the forward target, if one is
 * set, and stops there when it takes it. Otherwise the facade hit-tests or receives a view event,
 * the returned zone sets the cursor, and the owner gets a notice with screen coordinates.
 * m_created is true only between the end of construction and the start of destruction, and every
 * handler checks it. Wheel notices share a process-wide re-entry flag and time stamp across all
 * instances.
 */
#include "control/ui/render_s_ctrl.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <atomic>

namespace control::ui {

namespace {

// Shared by every render child of the process, as the wheel notice's rate limit is.
std::atomic<bool> g_inWheel{false};
// Time of the last wheel notice in m_clock's milliseconds; it starts at 0.
std::atomic<uint64_t> g_lastWheelNoticeMs{0};

// Packs held buttons and Shift/Control into RenderForwardTarget bits; left button with Shift gives
// 0x0005.
uint32_t Flags(const QMouseEvent& e) {
    uint32_t flags = 0;
    const Qt::MouseButtons b = e.buttons();
    flags |= b & Qt::LeftButton ? RenderForwardTarget::kLeftButton : 0;
    flags |= b & Qt::RightButton ? RenderForwardTarget::kRightButton : 0;
    flags |= b & Qt::MiddleButton ? RenderForwardTarget::kMiddleButton : 0;
    flags |= e.modifiers() & Qt::ShiftModifier ? RenderForwardTarget::kShift : 0;
    flags |= e.modifiers() & Qt::ControlModifier ? RenderForwardTarget::kControl : 0;
    return flags;
}

// Any zone not listed, kZoneArrow included, gets the arrow.
Qt::CursorShape ShapeFor(int zone) {
    switch (zone) {
        case kZoneNo:
            return Qt::ForbiddenCursor;
        case kZoneCross:
            return Qt::CrossCursor;
        case kZonePanReady:
            return Qt::OpenHandCursor;
        case kZonePanning:
            return Qt::ClosedHandCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

// The facade may fail to be created, so every later use checks it. Image 1, the plain plate, is
// shown at start, and m_created is set last so no event reaches a half-built control.
CRenderSCtrl::CRenderSCtrl(QWidget* parent, RenderSCtrlOptions options)
    : PresenterWidget(parent), m_clock(options.clock) {
    setObjectName("CRenderSCtrl");
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_facade = CRenderFacade::Create(this, options.parts);
    if (m_facade) {
        m_facade->ShowImage(1);
    }
    m_created = true;
}

// m_created is cleared first, so handlers running while the facade is torn down return early;
// Destroy is called before the pointer is released.
CRenderSCtrl::~CRenderSCtrl() {
    m_created = false;
    if (m_facade) {
        m_facade->Destroy();
        m_facade.reset();
    }
    m_forward = nullptr;
}

// Clears a, b and callback2, so after this only callback1 can be called.
void CRenderSCtrl::SetOwner(uint32_t notificationId, void* owner,
                            RenderNotify::Callback1 callback1) {
    m_notificationId = notificationId;
    m_notify.owner = owner;
    m_notify.callback1 = callback1;
    m_notify.a = m_notify.b = 0;
    m_notify.callback2 = nullptr;
}

// Any non-zero word of the four counts as an owner.
bool CRenderSCtrl::OwnerPresent() const {
    return m_notify.zero1 || m_notify.callback1 || m_notify.zero2 || m_notify.callback2;
}

// info carries {id, code, 0, 0} and args carries {arg0, 0, 0, 0}. callback1 wins when set, and
// callback2 runs only with a or b non-zero. Without either, the result is 0. Both arrays live on
// this frame, so callbacks must not keep the pointers.
uint8_t CRenderSCtrl::Notify(uintptr_t code, uintptr_t arg0) {
    const uintptr_t info[4] = {m_notificationId, code, 0, 0};
    const uintptr_t args[4] = {arg0, 0, 0, 0};
    if (m_notify.callback1) {
        return m_notify.callback1(m_notify.owner, info, args);
    }
    if (m_notify.callback2 && (m_notify.a || m_notify.b)) {
        return m_notify.callback2(m_notify.owner, m_notify.a, m_notify.b, info, args);
    }
    return 0;
}

// arg0 points at {screen x, screen y}, valid only for the callback's duration.
void CRenderSCtrl::NotifyPoint(uintptr_t code, QPoint client) {
    const QPoint screen = mapToGlobal(client);
    const int32_t point[2] = {screen.x(), screen.y()};
    Notify(code, reinterpret_cast<uintptr_t>(point));
}

void CRenderSCtrl::SetZone(int zone) {
    setCursor(ShapeFor(zone));
}

// False without a target, so the caller handles the event itself. Forwarded moves reset the cursor
// to the arrow, since the facade does no hit test then.
bool CRenderSCtrl::Forward(RenderForwardTarget::Message message, QMouseEvent* event) {
    if (!m_forward) {
        return false;
    }
    const QPoint p = event->position().toPoint();
    if (message == RenderForwardTarget::Message::kMouseMove) {
        SetZone(kZoneArrow);
    }
    // x = 10, y = 20 gives 0x0014000A; a negative x keeps only its low 16 bits.
    const uint32_t packed =
        (static_cast<uint32_t>(p.y()) << 16) | (static_cast<uint32_t>(p.x()) & 0xFFFFu);
    m_forward->OnForwardedMouse(message, Flags(*event), packed);
    return true;
}

void CRenderSCtrl::mousePressEvent(QMouseEvent* event) {
    if (!m_created) {
        return;
    }
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (Forward(RenderForwardTarget::Message::kLButtonDown, event)) {
            return;
        }
        // Focus is taken only when the press is not forwarded.
        setFocus(Qt::MouseFocusReason);
        SetZone(m_facade ? m_facade->HitTest(ViewEvent::kLeftDown, {p.x(), p.y()}) : kZoneArrow);
        if (OwnerPresent()) {
            NotifyPoint(kNoticeLeftDown, p);
        }
    } else if (event->button() == Qt::RightButton) {
        if (Forward(RenderForwardTarget::Message::kRButtonDown, event)) {
            return;
        }
        // Right presses reach the facade without a position; the position goes only to the owner.
        if (m_facade) {
            m_facade->OnViewEvent(ViewEvent::kRightDown, 0);
        }
        if (OwnerPresent()) {
            NotifyPoint(kNoticeRightDown, p);
        }
    }
}

void CRenderSCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_created) {
        return;
    }
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (Forward(RenderForwardTarget::Message::kLButtonUp, event)) {
            return;
        }
        SetZone(m_facade ? m_facade->HitTest(ViewEvent::kLeftUp, {p.x(), p.y()}) : kZoneArrow);
        if (OwnerPresent()) {
            NotifyPoint(kNoticeLeftUp, p);
        }
    } else if (event->button() == Qt::RightButton) {
        if (Forward(RenderForwardTarget::Message::kRButtonUp, event)) {
            return;
        }
        // The facade gets the right release without coordinates, as with the press.
        if (m_facade) {
            m_facade->OnViewEvent(ViewEvent::kRightUp, 0);
        }
        if (OwnerPresent()) {
            NotifyPoint(kNoticeRightUp, p);
        }
    }
}

// The second press of a double click is a notice of its own, not another press (Qt's default
// would run mousePressEvent).
void CRenderSCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_created || event->button() != Qt::LeftButton) {
        return;
    }
    if (Forward(RenderForwardTarget::Message::kLButtonDblClk, event)) {
        return;
    }
    if (OwnerPresent()) {
        // The double-click notice carries no point.
        Notify(kNoticeDoubleClick, 0);
    }
}

void CRenderSCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_created) {
        return;
    }
    if (Forward(RenderForwardTarget::Message::kMouseMove, event)) {
        return;
    }
    const QPoint p = event->position().toPoint();
    // The cursor follows every move, but the owner hears of moves only while the left button is
    // held.
    SetZone(m_facade ? m_facade->HitTest(ViewEvent::kMove, {p.x(), p.y()}) : kZoneArrow);
    if (OwnerPresent() && (event->buttons() & Qt::LeftButton)) {
        NotifyPoint(kNoticeLeftMove, p);
    }
}

void CRenderSCtrl::wheelEvent(QWheelEvent* event) {
    // exchange(true) both tests and takes the shared flag, so a wheel event reentering any
    // instance is ignored. With an editor open, the wheel is ignored too.
    if (!m_created || m_forward || g_inWheel.exchange(true)) {
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    if (m_facade) {
        m_facade->OnViewEvent(ViewEvent::kWheel, delta);
    }
    const uint64_t now = m_clock->NowMs();
    const uint64_t last = g_lastWheelNoticeMs.load();
    // The facade gets every delta, but the owner hears at most once per second. With last = 5000,
    // now = 5800 is dropped and now = 6001 is sent. A clock that runs backwards also sends. The
    // stamp moves even when no owner is present.
    if (now - last > kWheelNoticeMs || now < last) {
        g_lastWheelNoticeMs = now;
        if (OwnerPresent()) {
            const QPoint screen = event->globalPosition().toPoint();
            // Delta, then the cursor's screen x and y.
            const int32_t wheel[3] = {delta, screen.x(), screen.y()};
            Notify(kNoticeWheel, reinterpret_cast<uintptr_t>(wheel));
        }
    }
    g_inWheel = false;
    event->accept();
}

void CRenderSCtrl::leaveEvent(QEvent* event) {
    PresenterWidget::leaveEvent(event);
    // The base handler always runs; the facade and owner hear of a leave only when nothing is
    // forwarded.
    if (!m_created || m_forward) {
        return;
    }
    if (m_facade) {
        m_facade->OnViewEvent(ViewEvent::kLeave, 0);
    }
    if (OwnerPresent()) {
        Notify(kNoticeLeave, 0);
    }
}

void CRenderSCtrl::resizeEvent(QResizeEvent* event) {
    PresenterWidget::resizeEvent(event);
    // Zero-width sizes are not passed on.
    if (m_created && m_facade && width() > 0) {
        m_facade->OnSize();
    }
}

void CRenderSCtrl::showEvent(QShowEvent* event) {
    PresenterWidget::showEvent(event);
    if (m_created && m_facade) {
        m_facade->Redraw();
    }
}

}  // namespace control::ui
