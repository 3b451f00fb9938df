// Full screen on the window's screen and back, the shared keyboard hook taken and given back only
// by the controls that took it, and the table behind it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>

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

// Each test gets fresh fake-window counters through g_fake, which every FakeVideoWindow writes to.
// SetUp fails the test at once if the shared keyboard hook is still installed, so a hook left
// behind by an earlier test is caught here instead of being blamed on a later check.
class FullScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        m::testing::g_fake = &m_fake;
        ASSERT_FALSE(m::FullScreenKeyHook::Installed());
    }
    void TearDown() override {
        // Lets any notice the control has posted be handled, so the hook check below sees the
        // final state and not one that is still pending.
        ProcessFor(10);
        EXPECT_FALSE(m::FullScreenKeyHook::Installed());
        m::testing::g_fake = nullptr;
    }
    static void SetFull(m::CKestrin_WebCtrl* c, bool on) {
        // Goes through the script-facing dispatch by name, the same path the page uses, instead of
        // calling a member directly.
        ASSERT_EQ(Call(c, u"SetFull", {Variant::Bool(on)}), com::kSOk);
        ProcessFor(10);  // the hook follows one posted notice later
    }
    static bool GetFull(m::CKestrin_WebCtrl* c) {
        Variant v;
        Call(c, u"GetFull", {}, &v);
        return v.AsBool();
    }
    // A member, so it starts from its defaults in each test; g_fake points at it only between
    // SetUp and TearDown.
    FakeWindowState m_fake;
};

// Counts the keys that reach it.
class KeyCounter final : public QWidget {
public:
    using QWidget::QWidget;
    int keys = 0;

protected:
    // Counting the event is enough to show a key press reached this widget; the key itself does
    // not matter.
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

TEST_F(FullScreenTest, TheControlCoversItsScreenAndGoesBackWhereItWas) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    // The rect given at activation, {0, 0, 320, 240}, which the widget should not return to after
    // the resize below.
    const QRect before = control->Widget()->geometry();
    SetFull(control.Get(), true);
    EXPECT_TRUE(GetFull(control.Get()));
    EXPECT_TRUE(control->Widget()->isWindow());
    EXPECT_EQ(control->Widget()->geometry(), tree.browser.screen()->geometry());
    EXPECT_FALSE(tree.container->isVisible());
    EXPECT_TRUE(m::FullScreenKeyHook::Installed());

    // The browser resizes the element meanwhile: the control stays on the whole screen.
    control->SetObjectRects({10, 10, 200, 150});
    ProcessFor(10);
    EXPECT_EQ(control->Widget()->geometry(), tree.browser.screen()->geometry());

    SetFull(control.Get(), false);
    EXPECT_FALSE(GetFull(control.Get()));
    EXPECT_EQ(control->Widget()->parentWidget(), tree.container);
    EXPECT_TRUE(tree.container->isVisible());
    EXPECT_TRUE(control->Widget()->isVisible());
    // Leaving full screen applies the last rect the browser gave while the control was full
    // screen, not the one it had before. The rect {10, 10, 200, 150} runs from left 10, top 10 to
    // right 200, bottom 150, which makes a 190 by 140 widget at (10, 10).
    EXPECT_EQ(control->Widget()->geometry(), QRect(10, 10, 190, 140));
    EXPECT_NE(control->Widget()->geometry(), before);
    EXPECT_FALSE(m::FullScreenKeyHook::Installed());
    control->Close();
}

TEST_F(FullScreenTest, EnablingRulesAndRepeatedRequests) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    // Twice on, once off: back in the page with the hook gone.
    SetFull(control.Get(), true);
    SetFull(control.Get(), true);
    // Turning full screen on a second time does not count as a second use, so a single off later
    // removes the hook.
    EXPECT_EQ(m::FullScreenKeyHook::Users(), 1);
    SetFull(control.Get(), false);
    EXPECT_FALSE(GetFull(control.Get()));
    EXPECT_FALSE(m::FullScreenKeyHook::Installed());

    // Disabling leaves full screen and keeps it off until enabled again.
    SetFull(control.Get(), true);
    ASSERT_EQ(Call(control.Get(), u"SetFullEnable", {Variant::Bool(false)}), com::kSOk);
    ProcessFor(10);
    EXPECT_FALSE(GetFull(control.Get()));
    SetFull(control.Get(), true);
    // While full screen is disabled, a request to enter it is dropped, not kept until full screen
    // is enabled again.
    EXPECT_FALSE(GetFull(control.Get()));
    ASSERT_EQ(Call(control.Get(), u"SetFullEnable", {Variant::Bool(true)}), com::kSOk);

    // An open editor forbids it.
    m_fake.editorOpen = true;
    Variant enabled;
    Call(control.Get(), u"GetFullEnable", {}, &enabled);
    // An open editor makes GetFullEnable answer false, and the SetFull below is refused for the
    // same reason.
    EXPECT_EQ(enabled, Variant::Bool(false));
    SetFull(control.Get(), true);
    EXPECT_FALSE(GetFull(control.Get()));
    m_fake.editorOpen = false;
    SetFull(control.Get(), true);
    EXPECT_TRUE(GetFull(control.Get()));
    SetFull(control.Get(), false);
    control->Close();
}

TEST_F(FullScreenTest, TwoControlsShareOneHookThatGoesWithTheLastOfThem) {
    BrowserTree tree;
    auto first = MakeControl(tree.container);
    auto second = MakeControl(tree.NewContainer());
    auto bystander = MakeControl(tree.NewContainer());  // never goes full screen
    SetFull(first.Get(), true);
    // A handle of zero means the control holds no hook, as shown after `first` leaves full screen
    // below.
    const uintptr_t hook = first->HookHandle();
    EXPECT_NE(hook, 0u);
    SetFull(second.Get(), true);
    // The second control does not install a hook of its own; it takes the same handle and the user
    // count goes up.
    EXPECT_EQ(second->HookHandle(), hook);
    EXPECT_EQ(m::FullScreenKeyHook::Users(), 2);

    // Destroying a control that never took the hook takes nothing from the others.
    bystander->Close();
    bystander.Reset();
    EXPECT_TRUE(m::FullScreenKeyHook::Installed());
    EXPECT_EQ(m::FullScreenKeyHook::Users(), 2);

    SetFull(first.Get(), false);
    EXPECT_TRUE(m::FullScreenKeyHook::Installed());
    EXPECT_EQ(first->HookHandle(), 0u);
    SetFull(second.Get(), false);
    EXPECT_FALSE(m::FullScreenKeyHook::Installed());
    first->Close();
    second->Close();
}

TEST_F(FullScreenTest, NoKeyReachesAnyWindowInFullScreenF9Included) {
    BrowserTree tree;
    auto* field = new KeyCounter(&tree.browser);  // owned by the browser window
    field->show();
    auto control = MakeControl(tree.container);
    SetFull(control.Get(), true);
    QTest::keyClick(field, Qt::Key_A);
    // F9 is sent to the full-screen control itself; osd0 staying true shows the key did not toggle
    // OSD item 0 either.
    QTest::keyClick(control->Widget(), Qt::Key_F9);
    EXPECT_EQ(field->keys, 0);
    EXPECT_TRUE(m_fake.osd0);
    SetFull(control.Get(), false);
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->keys, 1);
    control->Close();
}

TEST_F(FullScreenTest, AControlClosedInFullScreenGivesThePageItsContainerBack) {
    BrowserTree tree;
    auto control = MakeControl(tree.container);
    SetFull(control.Get(), true);
    ASSERT_FALSE(tree.container->isVisible());
    // Closing must undo full screen as well: the hidden container is shown again and this
    // control's share of the hook is given back.
    control->Close();
    EXPECT_TRUE(tree.container->isVisible());
    EXPECT_FALSE(m::FullScreenKeyHook::Installed());
}

TEST(HookTableTest, EntriesAreBoundedUniqueAndReused) {
    m::CMyHookInfo* table = m::CMyHookInfo::Acquire();
    // Used only for their addresses, which the table stores as keys; the extra element is there to
    // overfill the table by one.
    int controls[m::CMyHookInfo::kEntries + 1];
    for (size_t i = 0; i < m::CMyHookInfo::kEntries; ++i) {
        EXPECT_TRUE(table->AddEntry(7, 1, &controls[i])) << i;
    }
    // The table holds kEntries entries and refuses one more.
    EXPECT_FALSE(table->AddEntry(7, 1, &controls[m::CMyHookInfo::kEntries]));  // full
    EXPECT_TRUE(table->RemoveEntry(&controls[3]));
    EXPECT_FALSE(table->RemoveEntry(&controls[3]));
    // A slot is free again after the removal above, but a key may hold only one entry, so this add
    // fails for that reason alone.
    EXPECT_FALSE(table->AddEntry(7, 1, &controls[4]));  // already has one
    // The new key takes the slot freed from controls[3].
    EXPECT_TRUE(table->AddEntry(9, 2, &controls[m::CMyHookInfo::kEntries]));
    const auto entry = table->FindEntry(&controls[m::CMyHookInfo::kEntries]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->hook, 9u);
    EXPECT_EQ(entry->threadId, 2u);
    EXPECT_FALSE(table->FindEntry(&controls[3]));
    m::CMyHookInfo::Release(table);
    // The last reference gone, a new table starts empty.
    table = m::CMyHookInfo::Acquire();
    EXPECT_FALSE(table->FindEntry(&controls[0]));
    m::CMyHookInfo::Release(table);
}

}  // namespace
