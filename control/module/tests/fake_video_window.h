#pragma once
// A video window that records what the control asks of it, and a browser-like window tree (a
// top-level browser window, the page's container, the control) for the control to live in.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>

#include "control/module/kestrin_web_ctrl.h"

namespace control::module::testing {

struct FakeWindowState {
    int made = 0;
    int stops = 0;
    int destroyed = 0;
    int placements = 0;
    bool lastPlacementVisible = true;
    bool editorOpen = false;
    bool inCall = false;
    bool destroyedInCall = false;
    bool osd0 = true;
    // Runs inside GetRecFolder, as a modal folder dialog would pump events there.
    std::function<void()> duringCall;
    VideoWindowOwner* owner = nullptr;
};

inline FakeWindowState* g_fake = nullptr;

class FakeVideoWindow final : public VideoWindow {
public:
    FakeVideoWindow(QWidget* parent, VideoWindowOwner& owner) : m_widget(parent) {
        m_widget.show();
        g_fake->owner = &owner;
        ++g_fake->made;
    }
    ~FakeVideoWindow() override {
        ++g_fake->destroyed;
        if (g_fake->inCall) {
            g_fake->destroyedInCall = true;
        }
    }
    QWidget* Widget() override { return &m_widget; }
    void Stop() override { ++g_fake->stops; }
    void PlaceEditors(const ScreenRect&, const ScreenRect&, bool visible) override {
        ++g_fake->placements;
        g_fake->lastPlacementVisible = visible;
    }
    bool EditorOpen() override { return g_fake->editorOpen; }
    bool Play(const std::u16string&, int32_t, int32_t, const std::u16string&, const std::u16string&,
              const std::u16string&) override {
        return true;
    }
    bool GetOSD(int32_t item) override { return item == 0 ? g_fake->osd0 : false; }
    void SetOSD(int32_t item, bool on) override {
        if (item == 0) {
            g_fake->osd0 = on;
        }
    }
    std::u16string GetRecFolder() override {
        g_fake->inCall = true;
        if (g_fake->duringCall) {
            g_fake->duringCall();
        }
        g_fake->inCall = false;
        return u"/chosen";
    }
    int32_t GetTransAlpha() override { return 125; }

private:
    QWidget m_widget;
};

inline std::unique_ptr<VideoWindow> MakeFakeWindow(QWidget* parent, VideoWindowOwner& owner) {
    return std::make_unique<FakeVideoWindow>(parent, owner);
}

// The browser window holding one container per embedded control, as the host places them.
struct BrowserTree {
    QWidget browser;
    QWidget* container = nullptr;
    BrowserTree() {
        browser.resize(800, 600);
        container = NewContainer();
        browser.show();
    }
    QWidget* NewContainer() {
        auto* c = new QWidget(&browser);  // owned by the browser window
        c->setGeometry(50, 50, 400, 300);
        c->show();
        return c;
    }
};

template <class Done>
bool ProcessUntil(Done done, int boundMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

inline void ProcessFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The control's identity (its interfaces all lead back to it).
inline platform::com::IUnknown* AsUnknown(CKestrin_WebCtrl* control) {
    return static_cast<platform::com::IDispatch*>(control);
}

// Creates a control over the fake window, in place in the container.
inline platform::com::ComPtr<CKestrin_WebCtrl> MakeControl(QWidget* container,
                                                           int visibilityPeriodMs = 10) {
    ControlOptions options;
    options.makeWindow = &MakeFakeWindow;
    options.visibilityPeriodMs = visibilityPeriodMs;
    auto control = CKestrin_WebCtrl::Create(options);
    control->DoVerb(platform::com::Verb::kInPlaceActivate, container, {0, 0, 320, 240});
    return control;
}

inline platform::com::HResult Call(platform::com::IDispatch* d, const char16_t* name,
                                   std::vector<platform::com::Variant> args = {},
                                   platform::com::Variant* result = nullptr) {
    platform::com::DispId id = 0;
    const auto r = d->GetIDsOfNames(name, &id);
    if (platform::com::Failed(r)) {
        return r;
    }
    return d->Invoke(id, platform::com::kDispatchMethod, args, result, nullptr, nullptr);
}

}  // namespace control::module::testing
