// The render child on the offscreen platform: owner notices in order, cursors per zone, the
// wheel's rate limit, an open editor taking the mouse, and calls with parts missing.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "control/ui/render_s_ctrl.h"

namespace control::ui {
namespace {

// One owner notice: the id given to SetOwner and the notice's code, taken from info[0] and
// info[1].
struct Recorded {
    uintptr_t id;
    uintptr_t code;
};

// RecordNotice is a plain function pointer with no captures, so it reaches the running fixture's
// m_notices through this pointer. The fixture sets it first and resets it to null when it is
// destroyed.
std::vector<Recorded>* g_notices = nullptr;

// Records the notice and returns 0; the first and third arguments are ignored.
uint8_t RecordNotice(void*, const uintptr_t* info, const uintptr_t*) {
    g_notices->push_back({info[0], info[1]});
    return 0;
}

class RecordingEditor : public RenderForwardTarget {
public:
    // Keeps each forwarded message with its packed point; the middle argument is ignored.
    void OnForwardedMouse(Message message, uint32_t, uint32_t point) override {
        messages.push_back({message, point});
    }
    std::vector<std::pair<Message, uint32_t>> messages;
};

class RenderSCtrlTest : public ::testing::Test {
protected:
    // The manual clock starts at 1,000,000, so the tests move time only through Advance.
    RenderSCtrlTest() : m_clock(1'000'000) {
        g_notices = &m_notices;
        RenderSCtrlOptions options;
        options.clock = &m_clock;
        // The gestures need no sound; never reach for a sound server of the machine's.
        options.parts.makePlayer = [](platform::video::Presenter&) { return nullptr; };
        m_child = std::make_unique<CRenderSCtrl>(nullptr, std::move(options));
        m_child->resize(352, 264);
        m_child->show();
        // Every notice should carry id 1, which GesturesNotifyTheOwnerInOrder checks for each one.
        m_child->SetOwner(1, this, &RecordNotice);
    }
    ~RenderSCtrlTest() override { g_notices = nullptr; }
    // Only the codes, in arrival order, so each case compares a whole sequence.
    std::vector<uintptr_t> Codes() {
        std::vector<uintptr_t> codes;
        for (const Recorded& r : m_notices) {
            codes.push_back(r.code);
        }
        return codes;
    }
    // A delta of -120 is one notch. The event goes straight to the child at (100, 100), without
    // going through the window system.
    void Wheel(int delta) {
        const QPointF at(100, 100);
        QWheelEvent event(at, m_child->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_child.get(), &event);
    }
    platform::ManualClock m_clock;
    std::vector<Recorded> m_notices;
    std::unique_ptr<CRenderSCtrl> m_child;
};

TEST_F(RenderSCtrlTest, GesturesNotifyTheOwnerInOrder) {
    const struct {
        const char* name;
        void (*gesture)(QWidget*);
        std::vector<uintptr_t> codes;
    } cases[] = {
        {"right click",
         [](QWidget* w) {
             QTest::mouseClick(w, Qt::RightButton, {}, {40, 40});
         },
         {0, 1}},
        // Qt hands a widget press, release, double click, release.
        {"double click",
         [](QWidget* w) {
             QTest::mouseClick(w, Qt::LeftButton, {}, {40, 40});
             QTest::mouseDClick(w, Qt::LeftButton, {}, {40, 40});
             QTest::mouseRelease(w, Qt::LeftButton, {}, {40, 40});
         },
         {2, 4, 5, 4}},
        {"drag",
         [](QWidget* w) {
             QTest::mousePress(w, Qt::LeftButton, {}, {40, 40});
             QTest::mouseMove(w, {60, 50});
             QTest::mouseRelease(w, Qt::LeftButton, {}, {60, 50});
         },
         {2, 3, 4}},
        {"move without a button",
         [](QWidget* w) {
             QTest::mouseMove(w, {70, 70});
         },
         {}},
    };
    // Notices are cleared for each case, so an empty expected list means the gesture must notify
    // nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_notices.clear();
        c.gesture(m_child.get());
        EXPECT_EQ(Codes(), c.codes);
        for (const Recorded& r : m_notices) {
            EXPECT_EQ(r.id, 1u);
        }
    }
}

TEST_F(RenderSCtrlTest, WheelNoticesAtMostOncePerSecondButEveryNotchZooms) {
    CRenderFacade* facade = m_child->GetFacade();
    // The zoom checks below depend on mode 1 being accepted, which SetViewMode shows by returning
    // 1.
    ASSERT_EQ(facade->SetViewMode(1), 1);
    auto zoomWidth = [&] {
        return facade->Renderer()->WithView([](RenderViewState& v) { return v.zoomRect.Width(); });
    };
    // Both notches come at the same clock time. Only the first is noticed, but both zoom: 1280
    // less 32 per notch gives 1216.
    Wheel(-120);
    Wheel(-120);
    EXPECT_EQ(zoomWidth(), 1280 - 64);  // two steps of 16 on each side
    // Exactly one second after the first notice, so this notch is noticed again. The next one, 1
    // ms later, only zooms. That makes two code-6 notices from four notches, and a width of 1280 -
    // 128.
    m_clock.Advance(1000);
    Wheel(-120);
    m_clock.Advance(1);
    Wheel(-120);
    EXPECT_EQ(Codes(), (std::vector<uintptr_t>{6, 6}));
    EXPECT_EQ(zoomWidth(), 1280 - 128);
}

TEST_F(RenderSCtrlTest, CursorFollowsTheZoomZone) {
    EXPECT_EQ(m_child->GetFacade()->SetViewMode(1), 1);
    const struct {
        const char* name;
        void (*gesture)(QWidget*);
        Qt::CursorShape shape;
    } steps[] = {
        {"hover",
         [](QWidget* w) {
             QTest::mouseMove(w, {50, 50});
         },
         Qt::CrossCursor},
        {"press",
         [](QWidget* w) {
             QTest::mousePress(w, Qt::LeftButton, {}, {50, 50});
         },
         Qt::CrossCursor},
        {"drag",
         [](QWidget* w) {
             QTest::mouseMove(w, {250, 200});
         },
         Qt::CrossCursor},
        {"release: zoomed",
         [](QWidget* w) {
             QTest::mouseRelease(w, Qt::LeftButton, {}, {250, 200});
         },
         Qt::OpenHandCursor},
        {"press to pan",
         [](QWidget* w) {
             QTest::mousePress(w, Qt::LeftButton, {}, {100, 100});
         },
         Qt::ClosedHandCursor},
    };
    // Hover, press and drag in mode 1 keep a cross. After the release has zoomed, the cursor is an
    // open hand, and a press to pan closes it.
    for (const auto& s : steps) {
        s.gesture(m_child.get());
        EXPECT_EQ(m_child->cursor().shape(), s.shape) << s.name;
    }
    // The mode changes while the pan press is still held. The release ends that press, so the
    // fresh press is judged in mode 0 and must show an arrow.
    m_child->GetFacade()->SetViewMode(0);
    QTest::mouseRelease(m_child.get(), Qt::LeftButton, {}, {100, 100});
    QTest::mousePress(m_child.get(), Qt::LeftButton, {}, {100, 100});
    EXPECT_EQ(m_child->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(RenderSCtrlTest, AnOpenEditorTakesTheMouseAndNothingElseHappens) {
    RecordingEditor editor;
    m_child->SetForwardTarget(&editor);
    m_child->GetFacade()->SetViewMode(1);
    QTest::mousePress(m_child.get(), Qt::LeftButton, {}, {30, 20});
    QTest::mouseMove(m_child.get(), {80, 60});
    QTest::mouseRelease(m_child.get(), Qt::LeftButton, {}, {80, 60});
    Wheel(-120);
    using M = RenderForwardTarget::Message;
    ASSERT_EQ(editor.messages.size(), 3u);
    // Points are packed as y << 16 | x: (30, 20) becomes (20 << 16) | 30. Only three messages
    // arrive, so the wheel is not forwarded. No zoom, notice or cursor change comes from the child
    // itself.
    EXPECT_EQ(editor.messages[0], std::make_pair(M::kLButtonDown, (20u << 16) | 30u));
    EXPECT_EQ(editor.messages[1], std::make_pair(M::kMouseMove, (60u << 16) | 80u));
    EXPECT_EQ(editor.messages[2].first, M::kLButtonUp);
    EXPECT_EQ(m_child->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(m_notices.empty());
    EXPECT_EQ(
        m_child->GetFacade()->Renderer()->WithView([](RenderViewState& v) { return v.zoomState; }),
        RenderViewState::kZoomNone);
}

TEST(RenderFacadeTest, EveryCallIsSafeWhenTheRendererOrPlayerFailed) {
    RenderSCtrlOptions options;
    // A device whose display reports 16 bits per pixel leaves the facade with no renderer, as the
    // null Renderer() check below confirms.
    options.parts.makeDevice = [] {
        auto device = std::make_unique<platform::video::VideoDevice>();
        device->Faults().displayBitsPerPixel = 16;
        return device;
    };
    options.parts.makePlayer = [](platform::video::Presenter&) {
        return std::unique_ptr<RenderSoundPlayer>();
    };
    CRenderSCtrl child(nullptr, std::move(options));
    child.resize(200, 150);
    child.show();
    CRenderFacade* facade = child.GetFacade();
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(facade->Renderer(), nullptr);
    EXPECT_FALSE(facade->HasSoundPlayer());
    GrabRequest probe;
    // With no renderer, the queries give neutral values: 0 for Grab and both view-mode calls, and
    // the arrow zone for HitTest. The calls after them only have to return without a crash,
    // including a resize to zero width.
    EXPECT_EQ(facade->Grab(&probe), 0);
    EXPECT_EQ(facade->GetViewMode(), 0);
    EXPECT_EQ(facade->SetViewMode(1), 0);
    EXPECT_EQ(facade->HitTest(ViewEvent::kLeftDown, {1, 1}), kZoneArrow);
    facade->ShowImage(0);
    facade->ShowAudioIcon(1);
    facade->OnSize();
    FrameDrawRecord empty;
    facade->DrawFrame(empty);
    QTest::mouseDClick(&child, Qt::LeftButton, {}, {5, 5});
    child.resize(0, 150);
}

}  // namespace
}  // namespace control::ui
