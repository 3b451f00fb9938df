/*
 * Tests of the skinned dialog and the skin store it draws from. Each fixture test loads bitmaps,
 * icons and start colours into the CGlobal singleton before it runs and releases them afterwards,
 * because every dialog reads that shared store. Mouse input goes straight to the dialog as press,
 * move and release events at points taken from its FrameLayout, so the caption buttons are found
 * by their hit rectangles rather than by fixed coordinates. The tests cover which inputs may end
 * the dialog, button images under press and hover, caption drags that snap to screen edges, and
 * how the store handles out-of-range indices and missing bitmaps.
 */
#include "viewer/app/skin_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"
#include "viewer/app/halvorin_app.h"
#include "viewer/app/skin_store.h"

namespace viewer {
namespace {

// The store is filled from the same drawing functions the paint test later uses for its expected
// images, so the pixel checks compare like with like.
void LoadSkin() {
    CGlobal& store = CGlobal::Instance();
    store.LoadBitmaps(DrawSkinBitmap);
    store.LoadIcons(DrawSkinIcon);
    // Every colour slot from 0 to kSkinColourCount - 1 receives its start value.
    for (int i = 0; i < kSkinColourCount; ++i) {
        store.SetColour(i, kStartColours[i]);
    }
}

// Integer centre of a hit rectangle: left 10 and width 21 give 10 + 10 = 20.
QPoint Centre(const SkinRect& r) {
    return {r.left + r.Width() / 2, r.top + r.Height() / 2};
}

// The global position comes from the widget's own mapping, so handlers that read either coordinate
// see the same point. sendEvent delivers synchronously, so state can be checked straight after the
// call.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The move carries the held left button and the release lands where the move went, so pressing in
// one place and releasing in another exercises the dialog's rule that a press must also be
// released inside the button.
void Click(QWidget* widget, QPoint press, QPoint release) {
    SendMouse(widget, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, release, Qt::NoButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, release, Qt::LeftButton, Qt::NoButton);
}

// TearDown releases the singleton so the plain SkinStore tests below start from a store they load
// themselves.
class SkinDialogTest : public ::testing::Test {
protected:
    void SetUp() override { LoadSkin(); }
    void TearDown() override { CGlobal::Instance().Release(); }
};

// Escape, Return, Enter, Alt+F4, close() and reject() must all leave the dialog shown with result
// 0.
TEST_F(SkinDialogTest, KeysAndCloseRequestsDoNotClose) {
    CSkinDialog dialog;
    dialog.resize(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    QTest::keyClick(&dialog, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(dialog.isVisible());
    // close() returns false because the close is refused.
    EXPECT_FALSE(dialog.close());
    dialog.reject();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

// The first timer fires inside exec()'s event loop. It tries keys and close(), then a press on
// close that is released on the caption, and finally a real click on the close button.
TEST_F(SkinDialogTest, OnlyTheCloseButtonEndsTheModalDialog) {
    CSkinDialog dialog;
    dialog.resize(400, 300);
    bool stillOpenAfterKeys = false;
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::keyClick(&dialog, Qt::Key_F4, Qt::AltModifier);
        dialog.close();
        QApplication::processEvents();
        stillOpenAfterKeys = dialog.isVisible();
        // Pressed on close, released on the caption: the dialog stays.
        const FrameLayout layout = dialog.Layout();
        Click(&dialog, Centre(layout.closeHit), QPoint(100, 10));
        QApplication::processEvents();
        stillOpenAfterKeys = stillOpenAfterKeys && dialog.isVisible();
        Click(&dialog, Centre(layout.closeHit), Centre(layout.closeHit));
    });
    // Never left hanging should the close button not work.
    QTimer::singleShot(20000, &dialog, [&] { dialog.EndFromCommand(77); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(stillOpenAfterKeys);
}

// The code given to EndFromCommand becomes the value exec() returns.
TEST_F(SkinDialogTest, CommandEndsTheDialog) {
    CSkinDialog dialog;
    QTimer::singleShot(0, &dialog, [&] { dialog.EndFromCommand(QDialog::Accepted); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

// A press switches the close button to its pressed image. A release outside the button restores
// the normal image and resets Pressed() to 0 without closing the dialog.
TEST_F(SkinDialogTest, CloseReleasedOutsideRestoresItsImage) {
    CSkinDialog dialog;
    dialog.resize(400, 300);
    dialog.show();
    const FrameLayout layout = dialog.Layout();
    SendMouse(&dialog, QEvent::MouseButtonPress, Centre(layout.closeHit), Qt::LeftButton,
              Qt::LeftButton);
    EXPECT_EQ(dialog.Buttons().CloseImage(), kSkinClosePressed);
    SendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(150, 150), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(dialog.Buttons().CloseImage(), kSkinClose);
    EXPECT_EQ(dialog.Buttons().Pressed(), 0);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(SkinDialogTest, CaptionButtonsMaximiseRestoreMinimise) {
    CSkinDialog dialog;
    dialog.resize(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The layout is read again on every call because maximising resizes the dialog and moves the
    // caption buttons.
    auto maximiseButton = [&] { return Centre(dialog.Layout().maximiseHit); };
    Click(&dialog, maximiseButton(), maximiseButton());
    // The window system may change state asynchronously, so the test waits instead of checking at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isMaximized(); }));
    EXPECT_EQ(dialog.SkinState(), SkinWindowState::kMaximised);
    // The client area follows the window.
    EXPECT_EQ(dialog.ClientArea()->geometry(),
              QRect(2, 25, dialog.width() - 4, dialog.height() - 27));
    Click(&dialog, maximiseButton(), maximiseButton());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isMaximized(); }));
    EXPECT_EQ(dialog.SkinState(), SkinWindowState::kNormal);
    // The minimise point is read after restoring, because the restore moves the buttons again.
    const QPoint minimise = Centre(dialog.Layout().minimiseHit);
    Click(&dialog, minimise, minimise);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isMinimized(); }));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(SkinDialogTest, PaintsCaptionButtonsAndClient) {
    CSkinDialog dialog;
    dialog.resize(400, 300);
    dialog.SetCaptionText(QStringLiteral("Halvorin"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage middle = DrawSkinBitmap(kSkinCaptionMiddle);
    const QImage closeNormal = DrawSkinBitmap(kSkinClose);
    const QImage closeHover = DrawSkinBitmap(kSkinCloseHover);
    QImage shot = dialog.grab().toImage();
    // Caption middle beyond the text, the client's black, the normal close image.
    EXPECT_EQ(shot.pixel(300, 2), middle.pixel(0, 2));
    EXPECT_EQ(shot.pixel(200, 150), qRgb(0, 0, 0));
    const FrameLayout layout = dialog.Layout();
    EXPECT_EQ(shot.pixel(layout.closeDraw.left + 2, layout.closeDraw.top + 2),
              closeNormal.pixel(2, 2));
    // Hovering shows the hover image.
    SendMouse(&dialog, QEvent::MouseMove, Centre(layout.closeHit), Qt::NoButton, Qt::NoButton);
    shot = dialog.grab().toImage();
    EXPECT_EQ(shot.pixel(layout.closeDraw.left + 2, layout.closeDraw.top + 2),
              closeHover.pixel(2, 2));
    // This guard makes sure the hover check can actually tell the two images apart.
    ASSERT_NE(closeHover.pixel(2, 2), closeNormal.pixel(2, 2));
    // Caption text in its colour somewhere right of the icon.
    bool textSeen = false;
    // The scan looks for the caption text colour in a band right of the icon and within the
    // caption's height.
    for (int x = 34; x < 120 && !textSeen; ++x) {
        for (int y = 4; y < 21 && !textSeen; ++y) {
            textSeen = shot.pixel(x, y) == qRgb(0xC8, 0xC8, 0xC8);
        }
    }
    EXPECT_TRUE(textSeen);
}

TEST_F(SkinDialogTest, CaptionDragSnapsToScreenEdges) {
    CSkinDialog dialog;
    dialog.resize(300, 200);
    dialog.move(100, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->geometry();
    const QPoint grip(60, 10);
    // The move's global point is the wanted top-left plus the grip. Without snapping, the frame
    // lands exactly at that top-left.
    auto dragTo = [&](QPoint topLeft) {
        const QPoint globalGrip = dialog.frameGeometry().topLeft() + grip;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(grip), QPointF(globalGrip),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip), QPointF(topLeft + grip), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(grip), QPointF(topLeft + grip),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &release);
    };
    // Offsets of 7 and 9 px from the corner snap to it, while offsets of 40 and 50 px leave the
    // frame where it was dropped. 6 px short of the right edge also snaps, so the 300-wide frame's
    // right side meets screen.right() + 1.
    dragTo(screen.topLeft() + QPoint(7, 9));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), screen.topLeft());
    dragTo(screen.topLeft() + QPoint(40, 50));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), screen.topLeft() + QPoint(40, 50));
    dragTo(QPoint(screen.right() + 1 - 300 - 6, screen.top() + 50));
    EXPECT_EQ(dialog.frameGeometry().topLeft(),
              QPoint(screen.right() + 1 - 300, screen.top() + 50));
    // Moves after the release are hover, not drag.
    SendMouse(&dialog, QEvent::MouseMove, QPoint(80, 12), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dialog.frameGeometry().topLeft(),
              QPoint(screen.right() + 1 - 300, screen.top() + 50));
}

TEST_F(SkinDialogTest, CaptionTextIsBounded) {
    CSkinDialog dialog;
    // Sixty characters are cut to 47, and the window title mirrors the stored caption.
    dialog.SetCaptionText(QString(60, QLatin1Char('x')));
    EXPECT_EQ(dialog.CaptionText(), QString(47, QLatin1Char('x')));
    EXPECT_EQ(dialog.windowTitle(), dialog.CaptionText());
}

TEST(SkinStore, BoundsAndMissingBitmap) {
    std::vector<std::string> lines;
    CGlobal& store = CGlobal::Instance();
    {
        platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
        // This loader returns a null image for index 3 only. The trace hook exists only inside the
        // block, so it captures exactly that one load.
        store.LoadBitmaps([](int index) { return index == 3 ? QImage() : DrawSkinBitmap(index); });
    }
    EXPECT_EQ(lines, std::vector<std::string>{"[3] : bitmap handle is null\n"});
    EXPECT_EQ(store.GetBitmap(3), nullptr);
    EXPECT_EQ(store.GetBitmapSize(3), SkinSize{});
    EXPECT_EQ(store.Metrics().Of(kSkinClose), SkinSize{});
    EXPECT_EQ(store.GetBitmapSize(kSkinCaptionMiddle), (SkinSize{8, 25}));
    // Indices 24 and -1 both give null and an empty size rather than touching memory outside the
    // table.
    EXPECT_EQ(store.GetBitmap(24), nullptr);
    EXPECT_EQ(store.GetBitmap(-1), nullptr);
    EXPECT_EQ(store.GetBitmapSize(24), SkinSize{});
    store.SetColour(4, 0x307299);
    store.SetColour(5, 0x123456);
    EXPECT_EQ(store.GetColour(4), 0x307299u);
    // The write to slot 5 has no effect, so reading it gives 0.
    EXPECT_EQ(store.GetColour(5), 0u);
    store.LoadIcons(DrawSkinIcon);
    // Icon (3, 2) loads, while (4, 0) and (0, 3) come back null.
    EXPECT_FALSE(store.GetIcon(3, 2).isNull());
    EXPECT_TRUE(store.GetIcon(4, 0).isNull());
    EXPECT_TRUE(store.GetIcon(0, 3).isNull());
    // A dialog drawn without a close bitmap has no close button to press, and does not crash.
    {
        CSkinDialog dialog;
        dialog.resize(300, 200);
        dialog.show();
        // With the close bitmap missing, the close metric is empty, so the hit rectangle is empty
        // too.
        EXPECT_TRUE(dialog.Layout().closeHit.Empty());
        (void)dialog.grab();
    }
    store.Release();
}

TEST(SkinStore, Fonts) {
    CGlobal& store = CGlobal::Instance();
    CSkinDialog dialog;
    // Creation fails with a null owner or with index 3, and nothing is stored at 3.
    EXPECT_EQ(store.CreateFont(nullptr, 0, QStringLiteral("Tahoma"), 8, false), nullptr);
    EXPECT_EQ(store.CreateFont(&dialog, 3, QStringLiteral("Tahoma"), 8, false), nullptr);
    EXPECT_EQ(store.GetFont(3), nullptr);
    const QFont* caption = store.CreateFont(&dialog, 1, QStringLiteral("Tahoma Bold"), 9, false);
    ASSERT_NE(caption, nullptr);
    // The family "Tahoma Bold" is split into family Tahoma at bold weight.
    EXPECT_EQ(caption->family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(caption->pointSize(), 9);
    EXPECT_EQ(caption->weight(), QFont::Bold);
    // The dialog takes font 0 whichever font was made, once there is one.
    const QFont* small = store.CreateFont(&dialog, 0, QStringLiteral("Tahoma"), 8, false);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->weight(), QFont::Normal);
    store.CreateFont(&dialog, 2, QStringLiteral("Tahoma Bold"), 11, true);
    // Creating font 2 at 11 pt leaves the dialog on font 0's 8 pt, and font 1 keeps its own size.
    EXPECT_EQ(dialog.font().pointSize(), 8);
    EXPECT_EQ(store.GetFont(1)->pointSize(), 9);
    store.Release();
    // Release() empties every font slot.
    EXPECT_EQ(store.GetFont(0), nullptr);
}

}  // namespace
}  // namespace viewer
