/*
 * Tests the skin frame code against fixed bitmap sizes, so every expected rectangle can be worked
 * out by hand. LayoutFrame turns those sizes, a window size, a state and a style into frame
 * pieces, button hit and draw rectangles, text bounds and a client area, and HitCaptionButton maps
 * points back onto that layout. CCaptionButtons is driven one mouse event at a time; each step
 * checks the action it returns, whether the event is swallowed, and the images it reports. Caption
 * text is shortened with a one-pixel-per-byte width, and window positions are snapped against a
 * fixed screen and task bar.
 */
#include "viewer/core/skin_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"

namespace viewer {
namespace {

// Sizes the skin art is drawn in: caption 25 high (ends 40 wide), 2-pixel edges, 17-pixel buttons.
SkinMetrics TestMetrics() {
    SkinMetrics m;
    m.sizes[kSkinCaptionLeft] = {40, 25};
    m.sizes[kSkinCaptionMiddle] = {8, 25};
    m.sizes[kSkinCaptionRight] = {30, 25};
    // These indices are exactly the button image numbers that the caption button state tests
    // expect (3 to 5 and 9 to 17), so every button image has the same 17 x 17 size.
    for (int i : {3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17}) {
        m.sizes[i] = {17, 17};
    }
    m.sizes[kSkinLeftEdge] = {2, 8};
    m.sizes[kSkinBottomLeft] = {2, 2};
    m.sizes[kSkinRightEdge] = {2, 8};
    m.sizes[kSkinBottomRight] = {2, 2};
    m.sizes[kSkinBottomEdge] = {8, 2};
    return m;
}

// Returns the rectangle of the first frame piece drawn with the given bitmap. It records a
// non-fatal failure and returns an empty rectangle if there is none, so the remaining checks still
// run.
SkinRect PieceOf(const FrameLayout& layout, int bitmap) {
    for (const SkinPiece& piece : layout.frame) {
        if (piece.bitmap == bitmap) {
            return piece.rect;
        }
    }
    ADD_FAILURE() << "no piece " << bitmap;
    return {};
}

// Each row gives a window size, state and style, and the rectangles expected for the pieces that
// depend on them. The caption ends, bottom-left corner, icon, text left and client area are
// checked against one formula for every row.
TEST(SkinFrame, LayoutTable) {
    struct Case {
        int w, h;
        SkinWindowState state;
        SkinStyle style;
        SkinRect middle, leftEdge, bottom, rightEdge, bottomRight;
        SkinRect close, maximise, minimise;
        int textRight;
    };
    // The first flag is the caption (see NoCaptionMeansNoFrame). The second and third flags decide
    // whether the maximise and minimise buttons are laid out; an absent button has an empty hit
    // rectangle.
    const SkinStyle all{true, true, true};
    const SkinStyle noMax{true, false, true};
    const SkinStyle closeOnly{true, false, false};
    // Buttons sit 5 from the right and 4 from the top, packed right to left: 644 - 5 = 639 gives
    // close 622..639, maximise 605..622 and minimise 588..605. With maximise hidden, minimise
    // moves up to 261..278 next to close. textRight is always 39 left of the leftmost present
    // button. The caption middle ends at w - 27 when normal and at w - 23 when maximised.
    for (const Case& c : {
             // 644 x 507 is the main window on a 1280 x 960 screen: client exactly 640 x 480.
             Case{644,
                  507,
                  SkinWindowState::kNormal,
                  all,
                  {40, 0, 617, 25},
                  {0, 25, 2, 505},
                  {2, 505, 642, 507},
                  {642, 25, 644, 505},
                  {642, 505, 644, 507},
                  {622, 4, 639, 21},
                  {605, 4, 622, 21},
                  {588, 4, 605, 21},
                  588 - 39},
             Case{644,
                  507,
                  SkinWindowState::kMaximised,
                  all,
                  {40, 0, 621, 25},
                  {0, 25, 2, 505},
                  {2, 505, 642, 507},
                  {642, 25, 644, 505},
                  {642, 505, 644, 507},
                  {622, 4, 639, 21},
                  {605, 4, 622, 21},
                  {588, 4, 605, 21},
                  588 - 39},
             Case{300,
                  100,
                  SkinWindowState::kNormal,
                  noMax,
                  {40, 0, 273, 25},
                  {0, 25, 2, 98},
                  {2, 98, 298, 100},
                  {298, 25, 300, 98},
                  {298, 98, 300, 100},
                  {278, 4, 295, 21},
                  {},
                  {261, 4, 278, 21},
                  261 - 39},
             Case{300,
                  100,
                  SkinWindowState::kNormal,
                  closeOnly,
                  {40, 0, 273, 25},
                  {0, 25, 2, 98},
                  {2, 98, 298, 100},
                  {298, 25, 300, 98},
                  {298, 98, 300, 100},
                  {278, 4, 295, 21},
                  {},
                  {},
                  278 - 39},
         }) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " state " << static_cast<int>(c.state));
        // TestMetrics is rebuilt for each row, so no row can see changes made by another.
        const FrameLayout layout = LayoutFrame(TestMetrics(), c.w, c.h, c.state, c.style);
        EXPECT_EQ(PieceOf(layout, kSkinCaptionLeft), (SkinRect{0, 0, 40, 25}));
        EXPECT_EQ(PieceOf(layout, kSkinCaptionMiddle), c.middle);
        EXPECT_EQ(PieceOf(layout, kSkinCaptionRight), (SkinRect{c.w - 30, 0, c.w, 25}));
        EXPECT_EQ(PieceOf(layout, kSkinLeftEdge), c.leftEdge);
        EXPECT_EQ(PieceOf(layout, kSkinBottomEdge), c.bottom);
        EXPECT_EQ(PieceOf(layout, kSkinRightEdge), c.rightEdge);
        EXPECT_EQ(PieceOf(layout, kSkinBottomRight), c.bottomRight);
        EXPECT_EQ(PieceOf(layout, kSkinBottomLeft), (SkinRect{0, c.h - 2, 2, c.h}));
        EXPECT_EQ(layout.closeHit, c.close);
        EXPECT_EQ(layout.maximiseHit, c.maximise);
        EXPECT_EQ(layout.minimiseHit, c.minimise);
        // textLeft stays 34 in every row: it depends neither on the width nor on which buttons are
        // shown.
        EXPECT_EQ(layout.textLeft, 34);
        EXPECT_EQ(layout.textRight, c.textRight);
        ASSERT_TRUE(layout.icon.has_value());
        EXPECT_EQ(*layout.icon, (SkinRect{5, 0, 29, 24}));
        // The client is the window less the 2-pixel side and bottom edges and the 25-pixel
        // caption. For example, 644 x 507 becomes 2..642 by 25..505.
        EXPECT_EQ(layout.client, (SkinRect{2, 25, c.w - 2, c.h - 2}));
        // The frame pieces never reach into the client area.
        for (const SkinPiece& piece : layout.frame) {
            const SkinRect& r = piece.rect;
            // Standard half-open intersection test: pieces that only touch the client's border do
            // not count as overlapping.
            const bool overlaps = r.left < layout.client.right && layout.client.left < r.right &&
                                  r.top < layout.client.bottom && layout.client.top < r.bottom;
            EXPECT_FALSE(overlaps) << "piece " << piece.bitmap;
        }
    }
}

TEST(SkinFrame, MinimisedHasNoIconAndButtonsOnTop) {
    // A 160 x 25 window with the default style. When minimised, the buttons are drawn from the
    // very top rather than 4 down, the text starts at 30 instead of 34, and the text band spans
    // the whole caption.
    const FrameLayout layout = LayoutFrame(TestMetrics(), 160, 25, SkinWindowState::kMinimised, {});
    EXPECT_FALSE(layout.icon.has_value());
    EXPECT_EQ(layout.closeDraw.top, 0);
    EXPECT_EQ(layout.minimiseDraw.top, 0);
    EXPECT_EQ(layout.textLeft, 30);
    EXPECT_EQ(layout.textBand, (SkinRect{0, 0, 160, 25}));
}

TEST(SkinFrame, MissingBitmapsCountAsEmpty) {
    SkinMetrics metrics = TestMetrics();
    // Zero sizes stand for bitmaps that could not be loaded.
    metrics.sizes[kSkinClose] = {};
    metrics.sizes[kSkinLeftEdge] = {};
    const FrameLayout layout = LayoutFrame(metrics, 200, 100, SkinWindowState::kNormal, {});
    EXPECT_TRUE(layout.closeHit.Empty());
    // The buttons left of it move up to the right edge; nothing answers as close.
    EXPECT_EQ(layout.maximiseHit, (SkinRect{178, 4, 195, 21}));
    EXPECT_EQ(HitCaptionButton(layout, 194, 10), CaptionButton::kMaximise);
    EXPECT_EQ(HitCaptionButton(layout, 196, 10), CaptionButton::kNone);
    // A left edge of zero width puts the client at the window's left side.
    EXPECT_EQ(layout.client.left, 0);
    // Indices outside the table, above or below it, read as an empty size rather than failing.
    EXPECT_EQ(metrics.Of(24), SkinSize{});
    EXPECT_EQ(metrics.Of(-1), SkinSize{});
}

TEST(SkinFrame, NoCaptionMeansNoFrame) {
    // A style without the caption gives no frame at all. The client is then the whole window, and
    // no point hits a button.
    const FrameLayout layout =
        LayoutFrame(TestMetrics(), 200, 100, SkinWindowState::kNormal, {false, true, true});
    EXPECT_TRUE(layout.frame.empty());
    EXPECT_EQ(HitCaptionButton(layout, 190, 10), CaptionButton::kNone);
    EXPECT_EQ(layout.client, (SkinRect{0, 0, 200, 100}));
}

TEST(SkinFrame, HitTestUsesButtonRectangles) {
    const FrameLayout layout = LayoutFrame(TestMetrics(), 644, 507, SkinWindowState::kNormal, {});
    struct Case {
        int x, y;
        CaptionButton button;
    };
    // Rectangles are half-open: x 622 and 638 hit close, 639 does not, and y 3 and 21 miss. The
    // boundary at 605 belongs to maximise, 604 to minimise, and 587 is just left of minimise.
    for (const Case& c :
         {Case{622, 4, CaptionButton::kClose}, Case{638, 20, CaptionButton::kClose},
          Case{639, 10, CaptionButton::kNone}, Case{630, 3, CaptionButton::kNone},
          Case{630, 21, CaptionButton::kNone}, Case{621, 10, CaptionButton::kMaximise},
          Case{605, 10, CaptionButton::kMaximise}, Case{604, 10, CaptionButton::kMinimise},
          Case{587, 10, CaptionButton::kNone}, Case{300, 10, CaptionButton::kNone},
          Case{300, 300, CaptionButton::kNone}}) {
        EXPECT_EQ(HitCaptionButton(layout, c.x, c.y), c.button) << c.x << "," << c.y;
    }
}

// Steps of mouse events and what the buttons show and do after each.
enum class Ev { kMove, kPress, kRelease, kLeave };
// One mouse event, the button under the pointer and the window state passed with it, followed by
// the expected results.
struct Step {
    Ev ev;
    CaptionButton under;
    SkinWindowState state;
    CaptionAction action;
    bool swallow;
    // The expected close image, maximise-position image, minimise-position image and Pressed()
    // value after the event. Pressed() reads 4 for close, 2 for maximise, 1 for minimise and 0 for
    // none.
    int close, maxPos, minPos, pressed;
};

// Runs a whole sequence on one CCaptionButtons, so a press in one step carries into later steps.
// Each step is labelled with its index in failure output.
void RunSteps(const char* name, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    CCaptionButtons buttons;
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        CaptionResult r;
        switch (s.ev) {
            case Ev::kMove:
                r = buttons.MouseMove(s.under, s.state);
                break;
            case Ev::kPress:
                r = buttons.Press(s.under, s.state);
                break;
            case Ev::kRelease:
                r = buttons.Release(s.under, s.state);
                break;
            case Ev::kLeave:
                r = buttons.Leave();
                break;
        }
        EXPECT_EQ(r.action, s.action);
        EXPECT_EQ(r.swallow, s.swallow);
        EXPECT_EQ(buttons.CloseImage(), s.close);
        EXPECT_EQ(buttons.MaximisePositionImage(s.state), s.maxPos);
        EXPECT_EQ(buttons.MinimisePositionImage(s.state), s.minPos);
        EXPECT_EQ(buttons.Pressed(), s.pressed);
    }
}

TEST(CaptionButtons, StateMachine) {
    using B = CaptionButton;
    using A = CaptionAction;
    const auto N = SkinWindowState::kNormal;
    const auto M = SkinWindowState::kMaximised;
    const auto I = SkinWindowState::kMinimised;
    // Close shows 3 when idle, 4 when hovered and 5 when pressed. The pressed image stays while
    // the pointer is off the button, and any release clears it. An action comes only when release
    // happens over the pressed button.
    RunSteps("close pressed, released outside: nothing, normal image",
             {{Ev::kMove, B::kClose, N, A::kNone, false, 4, 9, 12, 0},
              {Ev::kPress, B::kClose, N, A::kNone, true, 5, 9, 12, 4},
              {Ev::kMove, B::kNone, N, A::kNone, false, 5, 9, 12, 4},
              {Ev::kRelease, B::kNone, N, A::kNone, true, 3, 9, 12, 0}});
    RunSteps("close pressed and released on it",
             {{Ev::kPress, B::kClose, N, A::kNone, true, 5, 9, 12, 4},
              {Ev::kRelease, B::kClose, N, A::kClose, true, 3, 9, 12, 0}});
    RunSteps("close pressed, released on maximise",
             {{Ev::kPress, B::kClose, N, A::kNone, true, 5, 9, 12, 4},
              {Ev::kRelease, B::kMaximise, N, A::kNone, true, 3, 9, 12, 0}});
    // A normal window's maximise slot shows 9, 10 and 11 for idle, hover and pressed, and
    // releasing it asks to maximise.
    RunSteps("maximise of a normal window",
             {{Ev::kMove, B::kMaximise, N, A::kNone, false, 3, 10, 12, 0},
              {Ev::kPress, B::kMaximise, N, A::kNone, true, 3, 11, 12, 2},
              {Ev::kRelease, B::kMaximise, N, A::kMaximise, true, 3, 9, 12, 0}});
    // When maximised, the same slot shows 15, 16 and 17, and release yields a restore instead.
    RunSteps("the same button restores a maximised window",
             {{Ev::kMove, B::kMaximise, M, A::kNone, false, 3, 16, 12, 0},
              {Ev::kPress, B::kMaximise, M, A::kNone, true, 3, 17, 12, 2},
              {Ev::kRelease, B::kMaximise, M, A::kRestore, true, 3, 15, 12, 0}});
    // The minimise slot shows 12 to 14 normally. For a minimised window it shows 17 pressed and 15
    // after release, and the action becomes a restore.
    RunSteps("minimise, and restore of a minimised window",
             {{Ev::kPress, B::kMinimise, N, A::kNone, true, 3, 9, 14, 1},
              {Ev::kRelease, B::kMinimise, N, A::kMinimise, true, 3, 9, 12, 0},
              {Ev::kPress, B::kMinimise, I, A::kNone, true, 3, 9, 17, 1},
              {Ev::kRelease, B::kMinimise, I, A::kRestore, true, 3, 9, 15, 0}});
    RunSteps("hover moves between buttons, leaves the caption",
             {{Ev::kMove, B::kMinimise, N, A::kNone, false, 3, 9, 13, 0},
              {Ev::kMove, B::kClose, N, A::kNone, false, 4, 9, 12, 0},
              {Ev::kMove, B::kNone, N, A::kNone, false, 3, 9, 12, 0},
              {Ev::kMove, B::kClose, N, A::kNone, false, 4, 9, 12, 0},
              {Ev::kLeave, B::kNone, N, A::kNone, false, 3, 9, 12, 0}});
    // Leave drops hover but not a press, so release over the button still closes.
    RunSteps("leaving while pressed keeps the pressed image",
             {{Ev::kPress, B::kClose, N, A::kNone, true, 5, 9, 12, 4},
              {Ev::kLeave, B::kNone, N, A::kNone, false, 5, 9, 12, 4},
              {Ev::kRelease, B::kClose, N, A::kClose, true, 3, 9, 12, 0}});
    // A press on no button is swallowed only for a maximised window. A release without an earlier
    // press does nothing and is not swallowed.
    RunSteps("press elsewhere: swallowed only while maximised",
             {{Ev::kPress, B::kNone, N, A::kNone, false, 3, 9, 12, 0},
              {Ev::kPress, B::kNone, M, A::kNone, true, 3, 15, 12, 0},
              {Ev::kRelease, B::kClose, N, A::kNone, false, 3, 9, 12, 0}});
}

// One pixel per byte: easy to reason about widths.
int ByteWidth(std::string_view text) {
    return static_cast<int>(text.size());
}

// Widths here equal byte counts, so "room" is the number of bytes the result may use, ellipsis
// included.
TEST(CaptionText, FitTable) {
    struct Case {
        std::string text;
        int room;
        std::string fitted;
    };
    for (const Case& c : {
             // Text that fits is returned whole. Otherwise characters are dropped from the end
             // until the kept prefix plus "..." fits, so a 27-byte room keeps 24 bytes. If not
             // even one character fits, just "..." is returned, even at room 0, while empty text
             // stays empty. Multi-byte characters and a letter with its combining accent are kept
             // or dropped as a unit; for example, at room 7 the five bytes up to the accent plus
             // "..." would need 8, so only "ab" stays.
             Case{"rtsp://192.168.0.90:554/live", 100, "rtsp://192.168.0.90:554/live"},
             Case{"rtsp://192.168.0.90:554/live", 28, "rtsp://192.168.0.90:554/live"},
             Case{"rtsp://192.168.0.90:554/live", 27, "rtsp://192.168.0.90:554/..."},
             Case{"rtsp://192.168.0.90:554/live", 10, "rtsp://..."},
             Case{"abcdef", 3, "..."},
             Case{"abcdef", 0, "..."},
             Case{"", 0, ""},
             // Two-byte characters are never split.
             Case{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, "\xC3\xA9\xC3\xA9..."},
             Case{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "\xC3\xA9..."},
             // A combining accent goes with its letter.
             Case{"abe\xCC\x81"
                  "cdefgh",
                  7, "ab..."},
             Case{"abe\xCC\x81"
                  "cdefgh",
                  8, "abe\xCC\x81..."},
             // Korean (three bytes a syllable).
             Case{"\xEC\xB9\xB4\xEB\xA9\x94\xEB\x9D\xBC", 8, "\xEC\xB9\xB4..."},
         }) {
        EXPECT_EQ(FitCaptionText(c.text, c.room, ByteWidth), c.fitted)
            << c.text << " in " << c.room;
    }
}

TEST(CaptionText, TracesEachTrial) {
    std::vector<std::string> lines;
    // While the hook is alive, every trace line is captured in order.
    platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(FitCaptionText("abcdef", 5, ByteWidth), "ab...");
    // One line per trial, dropping one character at a time. Each shows the trial text, its width
    // with the ellipsis, and a second figure that stays 6 throughout. Trials stop at the first
    // width, 5, that fits the room of 5.
    EXPECT_EQ(lines, (std::vector<std::string>{"abcde..., 0008 - 0006\n", "abcd..., 0007 - 0006\n",
                                               "abc..., 0006 - 0006\n", "ab..., 0005 - 0006\n"}));
}

TEST(CaptionText, MinimisedAndBounded) {
    // Minimised text keeps the first four characters, not bytes, and always appends "...", even to
    // shorter text.
    EXPECT_EQ(MinimisedCaptionText("Halvorin"), "Halv...");
    EXPECT_EQ(MinimisedCaptionText("Hal"), "Hal...");
    EXPECT_EQ(MinimisedCaptionText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...");
    // Bounding cuts at 47 bytes without an ellipsis and backs off to a character boundary. So 45
    // ASCII bytes keep the following two-byte character, which ends exactly at 47.
    EXPECT_EQ(BoundCaptionText(std::string(47, 'x')), std::string(47, 'x'));
    EXPECT_EQ(BoundCaptionText(std::string(60, 'x')), std::string(47, 'x'));
    // 46 ASCII bytes then a two-byte character straddling the limit: the character is dropped.
    EXPECT_EQ(BoundCaptionText(std::string(46, 'x') + "\xC3\xA9" + "yy"), std::string(46, 'x'));
    EXPECT_EQ(BoundCaptionText(std::string(45, 'x') + "\xC3\xA9" + "yy"),
              std::string(45, 'x') + "\xC3\xA9");
}

// The work area's bottom is 1024 - 40 = 984, so a window flush with the task bar sits at y = 477.
// A window flush with the right side sits at x = 636.
TEST(SkinFrame, SnapTable) {
    // 1280 x 1024 screen, 40-pixel task bar, 644 x 507 window.
    struct Case {
        SnapPoint in, out;
    };
    for (const Case& c : {
             // Within 10 pixels of the left or top, the window snaps to 0, while 11 stays put, as
             // do negative positions. Within 10 of the right side, it snaps to 636, but 637,
             // already past the side, is left alone. At the bottom, 467 snaps to 477 and 466 does
             // not. Any y up to 516, whose bottom is still inside the screen, is also pulled up to
             // 477, while 517 is left where it is.
             Case{{0, 0}, {0, 0}},
             Case{{1, 10}, {0, 0}},
             Case{{11, 11}, {11, 11}},
             Case{{-5, -5}, {-5, -5}},
             Case{{1280 - 644 - 10, 200}, {636, 200}},
             Case{{1280 - 644 - 11, 200}, {625, 200}},
             Case{{1280 - 644 + 1, 200}, {637, 200}},
             Case{{300, 1024 - 40 - 507 - 10}, {300, 477}},
             Case{{300, 1024 - 40 - 507 - 11}, {300, 466}},
             Case{{300, 1024 - 507 - 1}, {300, 477}},
             Case{{300, 1024 - 507}, {300, 517}},
         }) {
        EXPECT_EQ(SnapWindowPosition(c.in, 644, 507, 1280, 1024, 40), c.out)
            << c.in.x << "," << c.in.y;
    }
}

}  // namespace
}  // namespace viewer
