#pragma once
// The scriptable control a page embeds: its dispatch interface forwards to the one video window
// it owns, its event reaches the page's handlers on the GUI thread, it declares itself safe for
// scripting, tears the live view down for good when the page hides it, and lifts itself to full
// screen and back. Everything runs on the GUI thread except FireErrorMsg.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <memory>

#include "control/module/my_hook_info.h"
#include "control/module/video_window.h"
#include "platform/com/connection_point.h"
#include "platform/com/object_safety.h"
#include "platform/com/ole_object.h"
#include "platform/qt/qt_dispatcher.h"

class QObject;
class QWidget;

namespace control::module {

class ControlWindow;

struct ControlOptions {
    VideoWindowFactory makeWindow = nullptr;  // null: the idle window
    int visibilityPeriodMs = 500;
};

class CKestrin_WebCtrl final : public platform::com::IDispatch,
                               public platform::com::IConnectionPointContainer,
                               public platform::com::IProvideClassInfo,
                               public platform::com::IOleObject,
                               public platform::com::IOleInPlaceObject,
                               private VideoWindowOwner {
public:
    using HResult = platform::com::HResult;
    using Guid = platform::com::Guid;

    // The caller owns the one reference.
    static platform::com::ComPtr<CKestrin_WebCtrl> Create(ControlOptions options = {});

    HResult QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    const platform::com::InterfaceInfo* GetTypeInfo() override;
    HResult GetIDsOfNames(std::u16string_view name, platform::com::DispId* id) override;
    HResult Invoke(platform::com::DispId id, uint16_t flags,
                   std::span<const platform::com::Variant> args, platform::com::Variant* result,
                   platform::com::ExcepInfo* excep, uint32_t* argError) override;

    HResult FindConnectionPoint(const Guid& iid, platform::com::IConnectionPoint** out) override;
    const platform::com::CoClassInfo* GetClassInfo() override;

    HResult SetClientSite(platform::com::IOleClientSite* site) override;
    HResult DoVerb(platform::com::Verb verb, platform::com::NativeWindow parent,
                   const platform::com::Rect& position) override;
    HResult Close() override;
    HResult SetObjectRects(const platform::com::Rect& position) override;
    platform::com::NativeWindow GetWindow() override;

    // The visibility check the timer runs.
    void CheckVisibility();
    bool HasVideoWindow() const { return m_videoWindow != nullptr; }
    uintptr_t HookHandle() const { return m_hook; }
    QWidget* Widget() const;

    // The script methods the control answers itself (kestrin_web_methods.h).
    void AboutBox();
    bool GetFull() const { return m_fullScreen != 0; }
    void SetFull(bool on);
    void SetFullEnable(bool on);
    bool GetFullEnable();

    // Any thread.
    void FireErrorMsg(int32_t deviceId, int32_t error, const std::u16string& text) override;

private:
    friend class ControlWindow;
    class XObjSafe final : public platform::com::IObjectSafety {
    public:
        explicit XObjSafe(CKestrin_WebCtrl& control) : m_control(control) {}
        HResult QueryInterface(const Guid& iid, void** out) override {
            return m_control.QueryInterface(iid, out);
        }
        uint32_t AddRef() override { return m_control.AddRef(); }
        uint32_t Release() override { return m_control.Release(); }
        HResult GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                          uint32_t* enabled) override;
        HResult SetInterfaceSafetyOptions(const Guid& iid, uint32_t optionSetMask,
                                          uint32_t enabledOptions) override;

    private:
        CKestrin_WebCtrl& m_control;
    };

    explicit CKestrin_WebCtrl(ControlOptions options);
    ~CKestrin_WebCtrl();

    void ToggleFullScreen() override;
    void EnterOperation() override;
    void LeaveOperation() override;

    HResult CallMethod(const platform::com::FuncDesc& func,
                       std::span<const platform::com::Variant> args, platform::com::Variant* result,
                       uint32_t* argError);
    void CreateWindow(QWidget* parent, const platform::com::Rect& position);
    void TearDownLiveView();
    void DestroyWindow();
    void RunPending();
    void EnterFullScreen();
    void LeaveFullScreen();
    void OnFullScreenNotice(bool entered);
    void OnResize();
    void OnKeyF9();
    void UiActivate();
    void Deliver(int32_t deviceId, int32_t error, const std::u16string& text);

    std::atomic<uint32_t> m_refs{1};
    ControlOptions m_options;
    // Receives the events fired from other threads; they are dropped with it.
    std::unique_ptr<QObject> m_guiContext;
    std::unique_ptr<platform::QtDispatcher> m_guiTasks;
    XObjSafe m_objSafe{*this};
    platform::com::ConnectionPoint m_events;
    platform::com::ComPtr<platform::com::IOleClientSite> m_site;
    std::unique_ptr<ControlWindow> m_window;
    std::unique_ptr<VideoWindow> m_videoWindow;
    bool m_uiActive = false;

    int m_operationDepth = 0;
    bool m_tearDownPending = false;
    bool m_closePending = false;

    // Full screen.
    uint32_t m_fullScreen = 0;
    QRect m_monitor;
    QPointer<QWidget> m_savedParent;
    QRect m_savedGeometry;
    uintptr_t m_hook = 0;
    CMyHookInfo* m_hookTable = nullptr;
};

}  // namespace control::module
