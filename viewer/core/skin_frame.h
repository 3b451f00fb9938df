#pragma once
// The skinned frame without a toolkit: where each skin bitmap goes for a window size and state,
// where the caption buttons are and what a press, release, hover or leave does to them, how a
// caption text is cut to its room, and the edge snap of a dragged window. The Qt shell
// (viewer/app/skin_dialog.h) only paints what this decides and feeds it the mouse.
//
// Skin bitmaps by index: 0, 1, 2 caption left end, middle (stretched, its height is the caption
// height), right end; 3-5 close, 9-11 maximise, 12-14 minimise, 15-17 restore (each normal,
// hover, pressed); 19 left edge, 20 bottom-left corner, 21 right edge, 22 bottom-right corner,
// 23 bottom edge. 6, 7, 8 and 18 exist but are never drawn.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

inline constexpr int kSkinBitmapCount = 24;

enum SkinBitmap : int {
    kSkinCaptionLeft = 0,
    kSkinCaptionMiddle = 1,
    kSkinCaptionRight = 2,
    kSkinClose = 3,
    kSkinCloseHover = 4,
    kSkinClosePressed = 5,
    kSkinMaximise = 9,
    kSkinMaximiseHover = 10,
    kSkinMaximisePressed = 11,
    kSkinMinimise = 12,
    kSkinMinimiseHover = 13,
    kSkinMinimisePressed = 14,
    kSkinRestore = 15,
    kSkinRestoreHover = 16,
    kSkinRestorePressed = 17,
    kSkinLeftEdge = 19,
    kSkinBottomLeft = 20,
    kSkinRightEdge = 21,
    kSkinBottomRight = 22,
    kSkinBottomEdge = 23,
};

// Half-open: right and bottom are outside.
struct SkinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const SkinRect&) const = default;
};

struct SkinSize {
    int width = 0;
    int height = 0;
    bool operator==(const SkinSize&) const = default;
};

// Sizes of the 24 bitmaps; a bitmap that failed to load counts as 0 x 0.
struct SkinMetrics {
    std::array<SkinSize, kSkinBitmapCount> sizes{};
    SkinSize Of(int index) const {
        return index >= 0 && index < kSkinBitmapCount ? sizes[index] : SkinSize{};
    }
};

enum class SkinWindowState { kNormal, kMaximised, kMinimised };

struct SkinStyle {
    bool caption = true;
    bool maximiseBox = true;
    bool minimiseBox = true;
};

enum class CaptionButton { kNone, kMinimise, kMaximise, kClose };

// One bitmap stretched into rect.
struct SkinPiece {
    int bitmap = 0;
    SkinRect rect;
    bool operator==(const SkinPiece&) const = default;
};

struct FrameLayout {
    std::vector<SkinPiece> frame;  // in painting order; empty without a caption
    // Where each button is drawn (square, its bitmap's width) and where it answers the mouse
    // (its bitmap's width and height); empty when the window has no such button.
    SkinRect closeDraw, maximiseDraw, minimiseDraw;
    SkinRect closeHit, maximiseHit, minimiseHit;
    std::optional<SkinRect> icon;  // the caption icon, 24 x 24
    // The caption text starts at textLeft and may reach textRight, centred in textBand.
    int textLeft = 0;
    int textRight = 0;
    SkinRect textBand;
    SkinRect client;  // inside the caption and the edges
};

// Window-relative layout of a width x height window.
FrameLayout LayoutFrame(const SkinMetrics& metrics, int width, int height, SkinWindowState state,
                        SkinStyle style);

// The button whose hit rectangle holds the window-relative point.
CaptionButton HitCaptionButton(const FrameLayout& layout, int x, int y);

enum class CaptionAction { kNone, kClose, kMaximise, kMinimise, kRestore };

// What a mouse event did: whether the dialog must not see it, whether to grab or release the
// mouse, whether the frame needs painting, and the window action to take.
struct CaptionResult {
    bool swallow = false;
    bool capture = false;
    bool release = false;
    bool redraw = false;
    CaptionAction action = CaptionAction::kNone;
};

// The caption buttons' press state and the image each shows.
class CCaptionButtons {
public:
    // Pressed codes.
    static constexpr int kPressedNone = 0;
    static constexpr int kPressedMinimise = 1;
    static constexpr int kPressedMaximise = 2;
    static constexpr int kPressedClose = 4;

    CaptionResult MouseMove(CaptionButton under, SkinWindowState state);
    CaptionResult Press(CaptionButton under, SkinWindowState state);
    CaptionResult Release(CaptionButton under, SkinWindowState state);
    CaptionResult Leave();

    // The bitmap each button position shows now: the maximise position shows the restore image
    // while maximised, the minimise position while minimised.
    int CloseImage() const { return m_close; }
    int MaximisePositionImage(SkinWindowState state) const;
    int MinimisePositionImage(SkinWindowState state) const;

    int Pressed() const { return m_pressed; }
    bool Hover() const { return m_hover; }

private:
    void Reset();

    int m_close = kSkinClose;
    int m_maximise = kSkinMaximise;
    int m_minimise = kSkinMinimise;
    int m_restore = kSkinRestore;
    int m_pressed = kPressedNone;
    bool m_hover = false;
};

// Width of a text in the caption font, in pixels.
using TextWidth = std::function<int(std::string_view)>;

// The caption text of a normal window: as it is when it fits in room pixels, else cut character
// by character from the end with "..." appended until it fits ("..." alone at worst). UTF-8 is
// never split inside a character, and combining marks go with their base character. Each trial
// is traced as "text, width - full width".
std::string FitCaptionText(std::string_view text, int room, const TextWidth& width);

// The caption text of a minimised window: at most its first 4 characters, then "...".
std::string MinimisedCaptionText(std::string_view text);

// A caption text kept in the dialog's 48-byte field: at most 47 bytes, cut at a character.
std::string BoundCaptionText(std::string_view text);

// Edge snap of a window moved to (x, y): within 10 pixels of the screen's left or top edge, its
// right edge, or the top of the task bar (trayHeight pixels high at the bottom), the window
// moves onto the edge.
struct SnapPoint {
    int x = 0;
    int y = 0;
    bool operator==(const SnapPoint&) const = default;
};
SnapPoint SnapWindowPosition(SnapPoint proposed, int width, int height, int screenWidth,
                             int screenHeight, int trayHeight);

}  // namespace viewer
