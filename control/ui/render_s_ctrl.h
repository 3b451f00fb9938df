#pragma once
// The child window that shows the picture: it owns the render facade, turns mouse input into
// zoom gestures and owner notices, sets the cursor per zone, and hands the mouse to an open
// editor instead while there is one.
#include <cstdint>
#include <memory>

#include "control/ui/render_facade.h"
#include "platform/qt/presenter_widget.h"
#include "platform/time/clock.h"

namespace control::ui {

// Mouse messages an open editor takes instead of the render child.
class RenderForwardTarget {
public:
    enum class Message {
        kLButtonDown,
        kLButtonUp,
        kLButtonDblClk,
        kRButtonDown,
        kRButtonUp,
        kMouseMove
    };
    static constexpr uint32_t kLeftButton = 0x0001;
    static constexpr uint32_t kRightButton = 0x0002;
    static constexpr uint32_t kShift = 0x0004;
    static constexpr uint32_t kControl = 0x0008;
    static constexpr uint32_t kMiddleButton = 0x0010;

    virtual ~RenderForwardTarget() = default;
    // point = (y << 16) | (x & 0xFFFF) in client coordinates.
    virtual void OnForwardedMouse(Message message, uint32_t flags, uint32_t point) = 0;
};

// The owner's callback record, pointer-width words in the order the owner fills them.
struct RenderNotify {
    using Callback1 = uint8_t (*)(void* owner, const uintptr_t* info, const uintptr_t* args);
    using Callback2 = uint8_t (*)(void* owner, uintptr_t a, uintptr_t b, const uintptr_t* info,
                                  const uintptr_t* args);
    void* owner = nullptr;
    uintptr_t unused = 0;
    uintptr_t a = 0;
    uintptr_t b = 0;
    uintptr_t zero1 = 0;
    Callback1 callback1 = nullptr;
    uintptr_t zero2 = 0;
    Callback2 callback2 = nullptr;
};

enum RenderNotice : uintptr_t {
    kNoticeRightDown = 0,
    kNoticeRightUp = 1,
    kNoticeLeftDown = 2,
    kNoticeLeftMove = 3,
    kNoticeLeftUp = 4,
    kNoticeDoubleClick = 5,
    kNoticeWheel = 6,
    kNoticeLeave = 7,
};

struct RenderSCtrlOptions {
    RenderFacadeParts parts;
    const platform::Clock* clock = &platform::SteadyClock::Instance();  // the wheel's rate limit
};

class CRenderSCtrl : public platform::video::PresenterWidget {
public:
    static constexpr uint64_t kWheelNoticeMs = 1000;

    explicit CRenderSCtrl(QWidget* parent = nullptr, RenderSCtrlOptions options = {});
    ~CRenderSCtrl() override;

    void SetOwner(uint32_t notificationId, void* owner, RenderNotify::Callback1 callback1);
    void SetForwardTarget(RenderForwardTarget* target) { m_forward = target; }
    CRenderFacade* GetFacade() { return m_facade.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool OwnerPresent() const;
    uint8_t Notify(uintptr_t code, uintptr_t arg0);
    void NotifyPoint(uintptr_t code, QPoint client);
    void SetZone(int zone);
    bool Forward(RenderForwardTarget::Message message, QMouseEvent* event);

    bool m_created = false;
    std::unique_ptr<CRenderFacade> m_facade;
    RenderForwardTarget* m_forward = nullptr;
    uint32_t m_notificationId = 0;
    RenderNotify m_notify;
    const platform::Clock* m_clock;
};

}  // namespace control::ui
