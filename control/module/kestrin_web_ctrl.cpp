/*
 * Implements the scriptable control: COM identity and reference counting, dispatch through a
 * method table to the video window, and the OLE verbs that create, show, hide and close its
 * ControlWindow. A timer drops the live view once the page hides the control. Full screen moves
 * the window to a frameless top-level window and takes a shared key hook. The error event is
 * marshalled to the GUI thread. Script calls, and video-window work wrapped in EnterOperation and
 * LeaveOperation, raise an operation depth. A Close or live-view tear-down that arrives meanwhile
 * waits for RunPending at the outermost return.
 */
#include "control/module/kestrin_web_ctrl.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "control/module/idle_video_window.h"
#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_methods.h"
#include "control/module/kestrin_web_type_info.h"
#include "control/module/module_state.h"
#include "control/module/script_text.h"

namespace control::module {

namespace com = platform::com;
using com::HResult;
using com::Variant;

// The control's own window: the video window's parent, the visibility timer's owner, the keyboard
// pre-translation (F9) for every window under it.
class ControlWindow final : public QWidget {
public:
    // Each timer tick runs the visibility check at the period from the options. The filter is
    // installed on the whole application so keys sent to any descendant pass through it, which is
    // why the destructor must remove it.
    ControlWindow(CKestrin_WebCtrl& control, QWidget* parent)
        : QWidget(parent), m_control(control) {
        setObjectName("Kestrin_WebCtrl");
        m_timer.setInterval(control.m_options.visibilityPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_control.CheckVisibility(); });
        qApp->installEventFilter(this);
    }
    ~ControlWindow() override { qApp->removeEventFilter(this); }

    QTimer& Timer() { return m_timer; }

protected:
    // Keeps the video widget filling this window and, in full screen, pulls the window back onto
    // the monitor rect.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_control.OnResize();
    }
    void mousePressEvent(QMouseEvent* event) override {
        m_control.UiActivate();
        QWidget::mousePressEvent(event);
    }
    // Always returns false, so F9 still reaches its target after toggling the OSD.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        // The key first: other keys reach here for windows being destroyed, whose type may no
        // longer be asked.
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_F9) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only this window or its descendants count; F9 sent to other widgets of the host is left
        // alone.
        if (widget == nullptr || (widget != this && !isAncestorOf(widget))) {
            return false;
        }
        // An ignored key climbs to each parent through this filter again: one toggle per key.
        const bool climbing = event == m_lastKey && m_lastWatched != nullptr &&
                              widget != m_lastWatched && widget->isAncestorOf(m_lastWatched);
        // Example: F9 ignored by the video widget is offered next to ControlWindow with the same
        // event pointer; ControlWindow is an ancestor of the remembered video widget, so there is
        // no second toggle.
        m_lastKey = event;
        m_lastWatched = widget;
        if (climbing) {
            return false;
        }
        m_control.OnKeyF9();
        return false;
    }

private:
    CKestrin_WebCtrl& m_control;
    QTimer m_timer;
    const QEvent* m_lastKey = nullptr;
    // QPointer goes null when the widget is deleted, so a dead widget is never passed to
    // isAncestorOf.
    QPointer<QWidget> m_lastWatched;
};

namespace {

// Used only as the thread key of the hook-table entry.
uint64_t CurrentThreadId() {
    return reinterpret_cast<uintptr_t>(QThread::currentThreadId());
}

// Turns width and height into right and bottom edges one past the last pixel: a rect at (10,20)
// sized 100x50 gives {10,20,110,70}, where QRect::right() would give 109.
ScreenRect ToScreenRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Global top-left plus the widget's own size, so rects of widgets under different parents can be
// compared.
QRect GlobalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

}  // namespace

// m_refs starts at 1, so Adopt takes that reference without adding another.
com::ComPtr<CKestrin_WebCtrl> CKestrin_WebCtrl::Create(ControlOptions options) {
    // The reference count owns the object from here.
    return com::ComPtr<CKestrin_WebCtrl>::Adopt(new CKestrin_WebCtrl(options));
}

CKestrin_WebCtrl::CKestrin_WebCtrl(ControlOptions options)
    : m_options(options),
      m_guiContext(std::make_unique<QObject>()),
      m_guiTasks(std::make_unique<platform::QtDispatcher>()),
      m_events(static_cast<com::IDispatch&>(*this), kIidDKestrinWebEvents) {
    if (m_options.makeWindow == nullptr) {
        m_options.makeWindow = &MakeIdleVideoWindow;
    }
    // The control counts as a live module object until the destructor's UnlockModule, which runs
    // last.
    LockModule();
    // One reference on the shared hook table, given back by TearDownLiveView or the destructor,
    // whichever runs first.
    m_hookTable = CMyHookInfo::Acquire();
}

CKestrin_WebCtrl::~CKestrin_WebCtrl() {
    if (m_window) {
        DestroyWindow();
    }
    m_events.UnadviseAll();
    // Given back once, whether or not the visibility tear-down already did.
    if (m_hookTable != nullptr) {
        CMyHookInfo::Release(std::exchange(m_hookTable, nullptr));
    }
    // Deliveries still queued go with the dispatcher; one that runs during destruction finds
    // m_refs at zero and returns.
    m_guiTasks.reset();
    m_guiContext.reset();
    UnlockModule();
}

HResult CKestrin_WebCtrl::QueryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return com::kEPointer;
    }
    *out = nullptr;
    // All three ids map to the IDispatch base, so they share one pointer. IObjectSafety comes from
    // m_objSafe, whose reference counting forwards to the control.
    if (iid == com::kIidUnknown || iid == com::kIidDispatch || iid == kIidDKestrinWeb) {
        *out = static_cast<com::IDispatch*>(this);
    } else if (iid == com::kIidConnectionPointContainer) {
        *out = static_cast<com::IConnectionPointContainer*>(this);
    } else if (iid == com::kIidProvideClassInfo) {
        *out = static_cast<com::IProvideClassInfo*>(this);
    } else if (iid == com::kIidOleObject) {
        *out = static_cast<com::IOleObject*>(this);
    } else if (iid == com::kIidOleInPlaceObject) {
        *out = static_cast<com::IOleInPlaceObject*>(this);
    } else if (iid == com::kIidObjectSafety) {
        *out = static_cast<com::IObjectSafety*>(&m_objSafe);
    } else {
        return com::kENoInterface;
    }
    // Every success adds one reference that the caller must release.
    AddRef();
    return com::kSOk;
}

uint32_t CKestrin_WebCtrl::AddRef() {
    return ++m_refs;
}

uint32_t CKestrin_WebCtrl::Release() {
    const uint32_t left = --m_refs;
    // At zero the object deletes itself, so nothing may touch it after the last Release.
    if (left == 0) {
        delete this;
    }
    return left;
}

HResult CKestrin_WebCtrl::XObjSafe::GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                                              uint32_t* enabled) {
    if (supported == nullptr || enabled == nullptr) {
        return com::kEPointer;
    }
    void* p = nullptr;
    // The same two flags are written as supported and enabled for any iid. The return is only the
    // QueryInterface result, so an unknown iid gives kENoInterface with the flags still written.
    const HResult r = m_control.QueryInterface(iid, &p);
    if (com::Succeeded(r)) {
        static_cast<com::IUnknown*>(p)->Release();
    }
    *supported = com::kSafeForUntrustedCaller | com::kSafeForUntrustedData;
    *enabled = com::kSafeForUntrustedCaller | com::kSafeForUntrustedData;
    return r;
}

HResult CKestrin_WebCtrl::XObjSafe::SetInterfaceSafetyOptions(const Guid& iid,
                                                              uint32_t optionSetMask,
                                                              uint32_t enabledOptions) {
    void* p = nullptr;
    if (com::Failed(m_control.QueryInterface(iid, &p))) {
        return com::kENoInterface;
    }
    static_cast<com::IUnknown*>(p)->Release();
    constexpr uint32_t kAll = com::kSafeForUntrustedCaller | com::kSafeForUntrustedData;
    // A mask numerically above the two flags combined is refused. Otherwise every flag in the mask
    // must also be enabled: a mask naming both flags with only the caller flag enabled fails,
    // while a mask naming the caller flag with both enabled succeeds.
    if (optionSetMask > kAll) {
        return com::kEFail;
    }
    return (optionSetMask & enabledOptions & kAll) == optionSetMask ? com::kSOk : com::kEFail;
}

const com::InterfaceInfo* CKestrin_WebCtrl::GetTypeInfo() {
    return &KestrinWebDispatchInfo();
}

HResult CKestrin_WebCtrl::GetIDsOfNames(std::u16string_view name, com::DispId* id) {
    return com::LookUpName(KestrinWebDispatchInfo(), name, id);
}

HResult CKestrin_WebCtrl::Invoke(com::DispId id, uint16_t flags, std::span<const Variant> args,
                                 Variant* result, com::ExcepInfo*, uint32_t* argError) {
    // A handler the call reaches may release the page's last reference or close the control.
    com::ComPtr<CKestrin_WebCtrl> self(this);
    // While the depth is raised, a Close or tear-down the call triggers waits for LeaveOperation,
    // so the window a method is using stays alive until it returns; self keeps the object alive
    // through that.
    EnterOperation();
    const HResult r = com::InvokeByTable(
        KestrinWebDispatchInfo(), id, flags, args, result, argError,
        [this, argError](const com::FuncDesc& func, std::span<const Variant> converted,
                         Variant* out) { return CallMethod(func, converted, out, argError); });
    LeaveOperation();
    return r;
}

HResult CKestrin_WebCtrl::CallMethod(const com::FuncDesc& func, std::span<const Variant> a,
                                     Variant* result, uint32_t* argError) {
    const method_table::MethodRow* method = FindKestrinWebMethod(func.id);
    if (method == nullptr) {
        return com::kDispEMemberNotFound;
    }
    VideoWindow* w = m_videoWindow.get();
    // Without a video window, methods not marked to run anyway get the row's fixed answer and
    // still report success.
    if (w == nullptr && !method->withoutWindow.runs) {
        *result = method->NoWindowAnswer();
        return com::kSOk;
    }
    // Refused before the window sees any of it, and the page learns which argument it was.
    for (size_t i = 0; i < func.params.size(); ++i) {
        // Only string parameters are checked; a rejected third argument sets argError to 2.
        if (func.params[i].type == com::VarType::kBstr && !ScriptTextAcceptable(a[i].AsBstr())) {
            if (argError != nullptr) {
                *argError = static_cast<uint32_t>(i);
            }
            return com::kEInvalidArg;
        }
    }
    method->call(*this, w, a, result);
    return com::kSOk;
}

HResult CKestrin_WebCtrl::FindConnectionPoint(const Guid& iid, com::IConnectionPoint** out) {
    if (out == nullptr) {
        return com::kEPointer;
    }
    *out = nullptr;
    if (iid != kIidDKestrinWebEvents) {
        return com::kConnectENoConnection;
    }
    m_events.AddRef();
    *out = &m_events;
    return com::kSOk;
}

const com::CoClassInfo* CKestrin_WebCtrl::GetClassInfo() {
    return &KestrinWebClassInfo();
}

// A null site clears it, and UiActivate then skips the notification.
HResult CKestrin_WebCtrl::SetClientSite(com::IOleClientSite* site) {
    m_site = site;
    return com::kSOk;
}

HResult CKestrin_WebCtrl::DoVerb(com::Verb verb, com::NativeWindow parent,
                                 const com::Rect& position) {
    // After a deferred Close, no verb may show or rebuild the window before RunPending destroys
    // it.
    if (m_closePending) {
        return com::kEUnexpected;
    }
    switch (verb) {
        case com::Verb::kShow:
        case com::Verb::kInPlaceActivate:
        case com::Verb::kUiActivate:
            if (!m_window) {
                // Without a QApplication no widget can be made.
                if (qApp == nullptr) {
                    return com::kEUnexpected;
                }
                CreateWindow(static_cast<QWidget*>(parent), position);
            }
            m_window->show();
            if (verb == com::Verb::kUiActivate) {
                UiActivate();
            }
            return com::kSOk;
        case com::Verb::kHide:
            // While in full screen the window stays shown; Hide affects only the embedded state.
            if (m_window && !m_fullScreen) {
                m_window->hide();
            }
            return com::kSOk;
    }
    return com::kENotImpl;
}

// Order matters: the control window gets its geometry before the video window is made so the video
// widget can be sized to it, and the timer starts last so the first check sees both. A factory may
// return null, leaving CallMethod to give its no-window answers.
void CKestrin_WebCtrl::CreateWindow(QWidget* parent, const com::Rect& position) {
    m_window = std::make_unique<ControlWindow>(*this, parent);
    m_window->setGeometry(position.left, position.top, position.Width(), position.Height());
    UiActivate();
    m_videoWindow = m_options.makeWindow(m_window.get(), *this);
    if (m_videoWindow) {
        m_videoWindow->Widget()->setGeometry(0, 0, m_window->width(), m_window->height());
        m_videoWindow->Widget()->show();
    }
    m_window->Timer().start();
}

HResult CKestrin_WebCtrl::Close() {
    // Handlers and the site are dropped at once even when the windows' destruction is deferred, so
    // no event reaches the page after Close.
    m_events.UnadviseAll();
    m_site.Reset();
    if (m_operationDepth > 0) {
        // One of the control's own calls is on the stack: its windows go when it returns.
        m_closePending = true;
        if (m_window && !m_fullScreen) {
            m_window->hide();
        }
        return com::kSOk;
    }
    if (m_window) {
        DestroyWindow();
    }
    return com::kSOk;
}

HResult CKestrin_WebCtrl::SetObjectRects(const com::Rect& position) {
    const QRect r(position.left, position.top, position.Width(), position.Height());
    if (m_fullScreen) {
        m_savedGeometry = r;  // where the control goes back to
        return com::kSOk;
    }
    if (m_window) {
        m_window->setGeometry(r);
    }
    return com::kSOk;
}

com::NativeWindow CKestrin_WebCtrl::GetWindow() {
    return m_window.get();
}

QWidget* CKestrin_WebCtrl::Widget() const {
    return m_window.get();
}

void CKestrin_WebCtrl::EnterOperation() {
    ++m_operationDepth;
}

void CKestrin_WebCtrl::LeaveOperation() {
    // Pending work runs only when the outermost call unwinds: depth 2 to 1 runs nothing, 1 to 0
    // runs it.
    if (--m_operationDepth == 0) {
        RunPending();
    }
}

void CKestrin_WebCtrl::RunPending() {
    // Close wins: destroying the window also stops and drops the video window, so the tear-down
    // flag is just cleared.
    if (m_closePending) {
        m_closePending = false;
        m_tearDownPending = false;
        if (m_window) {
            DestroyWindow();
        }
    } else if (m_tearDownPending) {
        m_tearDownPending = false;
        TearDownLiveView();
    }
}

// The live view is dropped when the control window is hidden while its grandparent is shown and
// overlaps it. For example, a control hidden at (0,0) sized 320x240 under a visible grandparent at
// (0,0) sized 800x600 intersects and is torn down. Otherwise both rects and the visibility go to
// the video window so it can place its editors.
void CKestrin_WebCtrl::CheckVisibility() {
    if (!m_videoWindow || !m_window) {
        return;
    }
    const bool visible = m_window->isVisible();
    const QRect r1 = GlobalRect(m_window.get());
    QWidget* parent = m_window->parentWidget();
    QWidget* grand = parent ? parent->parentWidget() : nullptr;
    const QRect r2 = grand ? GlobalRect(grand) : QRect();
    if (grand != nullptr && !visible && grand->isVisible() && r1.intersects(r2)) {
        // Inside a call, the tear-down is left to RunPending so the video window is not destroyed
        // under a method still using it.
        if (m_operationDepth > 0) {
            m_tearDownPending = true;
        } else {
            TearDownLiveView();
        }
        return;
    }
    m_videoWindow->PlaceEditors(ToScreenRect(r1), ToScreenRect(r2), visible);
}

// Stops before resetting and gives back the hook-table reference. The ControlWindow stays, and
// nothing here makes a new video window while it lives, so later checks return early and methods
// get no-window answers.
void CKestrin_WebCtrl::TearDownLiveView() {
    if (!m_videoWindow) {
        return;
    }
    m_videoWindow->Stop();
    if (m_hookTable != nullptr) {
        CMyHookInfo::Release(std::exchange(m_hookTable, nullptr));
    }
    m_videoWindow.reset();
}

// Needs m_window set, since Timer() is dereferenced; both callers check it.
void CKestrin_WebCtrl::DestroyWindow() {
    // A control closed in full screen gives the page its container back first.
    LeaveFullScreen();
    // A hook still held is removed from the table and given back here, because a queued leave
    // notice aimed at the window is discarded when Qt deletes it.
    if (m_hook != 0) {
        if (m_hookTable != nullptr) {
            m_hookTable->RemoveEntry(this);
        }
        m_hook = 0;
        FullScreenKeyHook::Give();
    }
    m_window->Timer().stop();
    if (m_videoWindow) {
        m_videoWindow->Stop();
        m_videoWindow.reset();
    }
    m_window.reset();
    m_uiActive = false;
}

void CKestrin_WebCtrl::OnResize() {
    if (!m_window) {
        return;
    }
    if (m_videoWindow) {
        m_videoWindow->Widget()->setGeometry(0, 0, m_window->width(), m_window->height());
    }
    // Comparing first keeps the snap-back from looping, since setGeometry can raise another
    // resize.
    if (m_fullScreen && m_window->geometry() != m_monitor) {
        m_window->setGeometry(m_monitor);
    }
}

void CKestrin_WebCtrl::UiActivate() {
    // The site hears of activation only once per window.
    if (m_uiActive) {
        return;
    }
    m_uiActive = true;
    if (m_site) {
        m_site->OnUiActivate();
    }
}

void CKestrin_WebCtrl::OnKeyF9() {
    if (m_videoWindow) {
        m_videoWindow->SetOSD(0, !m_videoWindow->GetOSD(0));
    }
}

bool CKestrin_WebCtrl::GetFullEnable() {
    if (!m_videoWindow) {
        return false;
    }
    // False while an editor is open, even if the window's own flag is set.
    return !m_videoWindow->EditorOpen() && m_videoWindow->GetFullEnable();
}

void CKestrin_WebCtrl::SetFullEnable(bool on) {
    if (!m_videoWindow) {
        return;
    }
    if (m_videoWindow->GetFullEnable() != on) {
        m_videoWindow->SetFullEnable(on);
    }
    // Disabling also leaves full screen at once.
    if (!on && m_fullScreen) {
        LeaveFullScreen();
    }
}

void CKestrin_WebCtrl::SetFull(bool on) {
    if (!m_videoWindow) {
        return;
    }
    if (on) {
        // Entering needs GetFullEnable, but leaving is never refused.
        if (GetFullEnable()) {
            EnterFullScreen();
        }
    } else {
        LeaveFullScreen();
    }
}

void CKestrin_WebCtrl::ToggleFullScreen() {
    SetFull(m_fullScreen == 0);
}

// Saves the monitor rect of the top-level window together with the embedded geometry and parent,
// and hides that parent. The control then becomes a frameless, always-on-top window over the
// monitor. The key hook is taken in a queued call after the reparenting settles.
void CKestrin_WebCtrl::EnterFullScreen() {
    if (m_fullScreen || !m_window) {
        return;
    }
    QWidget* top = m_window->window();
    QScreen* screen = top ? top->screen() : nullptr;
    if (screen == nullptr) {
        return;
    }
    m_monitor = screen->geometry();
    m_savedGeometry = m_window->geometry();
    m_fullScreen = 1;
    m_savedParent = m_window->parentWidget();
    if (m_savedParent) {
        m_savedParent->hide();
    }
    m_window->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setGeometry(m_monitor);
    m_window->show();
    QMetaObject::invokeMethod(
        m_window.get(), [this] { OnFullScreenNotice(true); }, Qt::QueuedConnection);
}

void CKestrin_WebCtrl::LeaveFullScreen() {
    if (!m_fullScreen || !m_window) {
        return;
    }
    // Updates stay off while reparenting, so the in-between states are not painted.
    m_window->setUpdatesEnabled(false);
    // Cleared before setGeometry so the resulting OnResize does not pull the window back onto the
    // monitor.
    m_fullScreen = 0;
    m_window->setParent(m_savedParent, Qt::Widget);
    m_window->setGeometry(m_savedGeometry);
    if (m_savedParent) {
        m_savedParent->show();
        m_window->show();
    }
    m_window->setUpdatesEnabled(true);
    m_window->move(m_savedGeometry.topLeft());
    // The queued notice gives the hook back only if full screen is still off when it runs.
    QMetaObject::invokeMethod(
        m_window.get(), [this] { OnFullScreenNotice(false); }, Qt::QueuedConnection);
}

void CKestrin_WebCtrl::OnFullScreenNotice(bool entered) {
    if (entered) {
        if (m_hook != 0) {
            return;  // a control counts once however often it entered
        }
        // Take and Give stay paired per control through m_hook.
        const uintptr_t hook = FullScreenKeyHook::Take();
        if (m_window) {
            m_window->setFocus();
        }
        if (m_hookTable != nullptr) {
            m_hookTable->AddEntry(hook, CurrentThreadId(), this);
        }
        m_hook = hook;
    } else if (m_hook != 0 && !m_fullScreen) {
        if (m_hookTable != nullptr) {
            m_hookTable->RemoveEntry(this);
        }
        m_hook = 0;
        FullScreenKeyHook::Give();
    }
}

void CKestrin_WebCtrl::AboutBox() {
    QDialog dialog(m_window.get());
    dialog.setObjectName("AboutBox");
    dialog.setWindowTitle(QString::fromUtf8("Kestrin_Web Control 정보"));
    auto* layout = new QVBoxLayout(&dialog);  // owned by the dialog
    layout->addWidget(new QLabel(QString::fromUtf8("Kestrin_Web Control, 버전 1.0.0.1"), &dialog));
    layout->addWidget(new QLabel(QStringLiteral("Live view of network cameras"), &dialog));
    auto* ok = new QPushButton(QString::fromUtf8("확인"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // exec runs a nested event loop, so the visibility timer and other events of the control keep
    // firing while the box is open.
    dialog.exec();
}

void CKestrin_WebCtrl::FireErrorMsg(int32_t deviceId, int32_t error, const std::u16string& text) {
    // The GUI thread is the one m_guiContext was created on in the constructor.
    if (QThread::currentThread() == m_guiContext->thread()) {
        Deliver(deviceId, error, text);
        return;
    }
    // The caller's text may be gone once it returns; page script runs on the GUI thread only.
    m_guiTasks->Post(
        [this, deviceId, error, copy = std::u16string(text)] { Deliver(deviceId, error, copy); });
}

void CKestrin_WebCtrl::Deliver(int32_t deviceId, int32_t error, const std::u16string& text) {
    if (m_refs.load() == 0) {
        return;  // being destroyed: no page is left to tell
    }
    // A handler may release the page's last reference.
    com::ComPtr<CKestrin_WebCtrl> self(this);
    // Event arguments in order: device id, error code, text.
    const std::vector<Variant> args{Variant::I4(deviceId), Variant::I4(error), Variant::Bstr(text)};
    m_events.Fire(kDispIdOnErrorMsg, args);
}

}  // namespace control::module
