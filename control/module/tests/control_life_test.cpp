// The control from creation to destruction: answers without a video window, the visibility
// rules that tear the live view down, tear-down deferred while the window's own call runs, the
// event reaching handlers on the GUI thread, the hook table's reference and F9.
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <cstring>

#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_type_info.h"
#include "control/module/tests/fake_video_window.h"

namespace {

namespace com = platform::com;
namespace m = control::module;
using com::Variant;
using m::testing::BrowserTree;
using m::testing::Call;
using m::testing::FakeWindowState;
using m::testing::MakeControl;
using m::testing::ProcessFor;
using m::testing::ProcessUntil;

class ControlLifeTest : public ::testing::Test {
protected:
    void SetUp() override { m::testing::g_fake = &m_fake; }
    void TearDown() override { m::testing::g_fake = nullptr; }
    FakeWindowState m_fake;
};

// A value of the parameter's kind.
Variant SampleOf(com::VarType type) {
    switch (type) {
        case com::VarType::kBstr:
            return Variant::Bstr(u"1");
        case com::VarType::kBool:
            return Variant::Bool(true);
        default:
            return Variant::I4(1);
    }
}

TEST_F(ControlLifeTest, WithoutAVideoWindowEveryMethodAnswersItsDefaultAndPlayFails) {
    auto control = m::CKestrin_WebCtrl::Create();  // never activated: no window
    const auto& info = m::KestrinWebDispatchInfo();
    ASSERT_EQ(info.funcs.size(), 45u);
    for (const auto& f : info.funcs) {
        if (f.id == m::kDispIdAboutBox) {
            continue;  // modal; it works without a window
        }
        std::vector<Variant> args;
        for (const auto& p : f.params) {
            args.push_back(SampleOf(p.type));
        }
        Variant result = Variant::I4(999);
        ASSERT_EQ(control->Invoke(f.id, com::kDispatchMethod, args, &result, nullptr, nullptr),
                  com::kSOk)
            << f.name;
        Variant expected;
        switch (f.result) {
            case com::VarType::kI4:
                expected = Variant::I4(f.id == m::kPlay || f.id == m::kSetUseMic ? 1
                                       : f.id == m::kSetUseAud                   ? 4
                                                                                 : 0);
                break;
            case com::VarType::kBool:
                expected = Variant::Bool(false);
                break;
            case com::VarType::kBstr:
                expected = Variant::Bstr(u"");
                break;
            default:
                break;
        }
        EXPECT_EQ(result, expected) << f.name;
    }
}

// Where the control and the browser window stand when the timer looks.
struct VisibilityCase {
    const char* label;
    bool hideContainer;  // the page hid the element
    bool hideBrowser;    // the browser window itself is hidden (minimised, switched away)
    bool moveAway;       // the container lies outside the browser window
    bool parentless;     // the control has no grandparent
    bool tornDown;
};

TEST_F(ControlLifeTest, TheVisibilityRulesTearTheLiveViewDownOnlyWhenThePageHidTheControl) {
    const VisibilityCase cases[] = {
        {"hidden in a visible browser", true, false, false, false, true},
        {"shown", false, false, false, false, false},
        {"browser hidden too", true, true, false, false, false},
        {"hidden outside the browser's rectangle", true, false, true, false, false},
        {"no grandparent", true, false, false, true, false},
    };
    for (const auto& c : cases) {
        m_fake = {};
        BrowserTree tree;
        QWidget lone;
        QWidget* container = c.parentless ? &lone : tree.container;
        lone.resize(400, 300);
        lone.show();
        auto control = MakeControl(container);
        ASSERT_EQ(m_fake.made, 1) << c.label;
        if (c.moveAway) {
            tree.container->move(2000, 2000);
        }
        if (c.hideBrowser) {
            tree.browser.hide();
        }
        if (c.hideContainer) {
            container->hide();
        }
        ProcessFor(60);
        EXPECT_EQ(!control->HasVideoWindow(), c.tornDown) << c.label;
        EXPECT_EQ(m_fake.stops, c.tornDown ? 1 : 0) << c.label;
        EXPECT_EQ(m_fake.destroyed, c.tornDown ? 1 : 0) << c.label;
        if (!c.tornDown) {
            EXPECT_GT(m_fake.placements, 0) << c.label;
            EXPECT_EQ(m_fake.lastPlacementVisible, !c.hideContainer) << c.label;
        }
        Variant played;
        ASSERT_EQ(Call(control.Get(), u"Play",
                       {Variant::Bstr(u"127.0.0.1"), Variant::I4(554), Variant::I4(80),
                        Variant::Bstr(u""), Variant::Bstr(u""), Variant::Bstr(u"")},
                       &played),
                  com::kSOk);
        // Torn down for good: showing the control again brings nothing back.
        container->show();
        ProcessFor(30);
        EXPECT_EQ(played, Variant::I4(c.tornDown ? 1 : 0)) << c.label;
        EXPECT_EQ(m_fake.made, 1) << c.label;
        control->Close();
    }
}

TEST_F(ControlLifeTest, TearDownWaitsForTheWindowsOwnCallToReturn) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    // The page hides the element while a folder dialog of the window's is open.
    m_fake.duringCall = [&] {
        tree.container->hide();
        ProcessFor(80);
    };
    Variant folder;
    ASSERT_EQ(Call(control.Get(), u"GetRecFolder", {}, &folder), com::kSOk);
    EXPECT_EQ(folder, Variant::Bstr(u"/chosen"));
    EXPECT_FALSE(m_fake.destroyedInCall);
    EXPECT_EQ(m_fake.destroyed, 1);  // right after the call returned
    EXPECT_FALSE(control->HasVideoWindow());
}

// Records the events it receives and the thread it receives them on; may react inside one.
class Sink final : public com::IDispatch {
public:
    using HResult = com::HResult;
    HResult QueryInterface(const com::Guid& iid, void** out) override {
        if (iid == com::kIidUnknown || iid == com::kIidDispatch) {
            *out = static_cast<com::IDispatch*>(this);
            AddRef();
            return com::kSOk;
        }
        *out = nullptr;
        return com::kENoInterface;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    const com::InterfaceInfo* GetTypeInfo() override { return nullptr; }
    HResult GetIDsOfNames(std::u16string_view, com::DispId*) override {
        return com::kDispEUnknownName;
    }
    HResult Invoke(com::DispId id, uint16_t, std::span<const Variant> args, Variant*,
                   com::ExcepInfo*, uint32_t*) override {
        EXPECT_EQ(id, m::kDispIdOnErrorMsg);
        events.emplace_back(args.begin(), args.end());
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        if (reaction) {
            reaction();
        }
        return com::kSOk;
    }
    int refs = 0;
    bool onGuiThread = true;
    std::vector<std::vector<Variant>> events;
    std::function<void()> reaction;
};

uint32_t Connect(com::IUnknown* control, Sink& sink) {
    auto container =
        com::QueryAs<com::IConnectionPointContainer>(control, com::kIidConnectionPointContainer);
    com::ComPtr<com::IConnectionPoint> point;
    container->FindConnectionPoint(m::kIidDKestrinWebEvents,
                                   reinterpret_cast<com::IConnectionPoint**>(point.PutVoid()));
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(&sink, &cookie), com::kSOk);
    return cookie;
}

TEST_F(ControlLifeTest, AnErrorFromAnotherThreadReachesHandlersOnTheGuiThreadWithItsText) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    Sink sink;
    Connect(m::testing::AsUnknown(control.Get()), sink);
    std::thread library([&] {
        char text[64];
        std::strcpy(text, "RTSP SOCKET : CONNECT ERROR");
        const std::u16string wide(text, text + std::strlen(text));
        m_fake.owner->FireErrorMsg(0, 1, wide);
        std::memset(text, 'x', sizeof text - 1);  // the library reuses its buffer at once
    });
    library.join();
    EXPECT_TRUE(sink.events.empty());  // not on the library's thread
    ASSERT_TRUE(ProcessUntil([&] { return !sink.events.empty(); }));
    EXPECT_TRUE(sink.onGuiThread);
    EXPECT_EQ(sink.events[0],
              (std::vector<Variant>{Variant::I4(0), Variant::I4(1),
                                    Variant::Bstr(u"RTSP SOCKET : CONNECT ERROR")}));
    control->Close();
    EXPECT_EQ(sink.refs, 0);
}

TEST_F(ControlLifeTest, AHandlerMayCloseAndReleaseTheControlInsideTheCallThatFiredIt) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    auto* raw = control.Get();
    Sink sink;
    Connect(m::testing::AsUnknown(raw), sink);
    // The page removes the element from its handler while the method is still running.
    sink.reaction = [&] {
        raw->Close();
        control.Reset();
    };
    raw->AddRef();  // the caller's own reference during the call, as a script engine holds one
    m_fake.owner->EnterOperation();
    m_fake.owner->FireErrorMsg(1, 1, u"Not connected");
    EXPECT_EQ(m_fake.destroyed, 0);  // the window's call is still on the stack
    m_fake.owner->LeaveOperation();
    EXPECT_EQ(m_fake.destroyed, 1);
    raw->Release();
    EXPECT_EQ(sink.events.size(), 1u);
}

TEST_F(ControlLifeTest, TheHookTableReferenceIsGivenBackOnceWhateverTearsDownFirst) {
    const int32_t before = m::CMyHookInfo::ReferenceCount();
    BrowserTree tree;
    auto first = MakeControl(tree.container);
    auto second = MakeControl(tree.container);
    EXPECT_EQ(m::CMyHookInfo::ReferenceCount(), before + 2);
    first->Widget()->hide();  // the page hides the first element
    ASSERT_TRUE(ProcessUntil([&] { return !first->HasVideoWindow(); }));
    EXPECT_EQ(m::CMyHookInfo::ReferenceCount(), before + 1);
    first->Close();
    first.Reset();
    // The second control's table is still there.
    EXPECT_EQ(m::CMyHookInfo::ReferenceCount(), before + 1);
    second->Close();
    second.Reset();
    EXPECT_EQ(m::CMyHookInfo::ReferenceCount(), before);
}

TEST_F(ControlLifeTest, F9TogglesTheStreamLineAndTwiceRestoresIt) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    QWidget* picture = control->Widget()->findChildren<QWidget*>().value(0);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(m_fake.osd0);
    QTest::keyClick(picture, Qt::Key_F9);
    EXPECT_FALSE(m_fake.osd0);
    QTest::keyClick(control->Widget(), Qt::Key_F9);
    EXPECT_TRUE(m_fake.osd0);
    QTest::keyClick(&tree.browser, Qt::Key_F9);  // not the control's key
    EXPECT_TRUE(m_fake.osd0);
    control->Close();
}

}  // namespace
