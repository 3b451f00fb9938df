/*
 * Computes the skinned window frame without a toolkit. LayoutFrame turns bitmap sizes and a window
 * size into painted pieces, button rectangles and the caption text's room, and HitCaptionButton
 * maps a point back to a button. CCaptionButtons keeps the press and hover state between mouse
 * events, names the bitmap each button shows, and returns what the shell must do after each event.
 * The text helpers share CharacterStarts, which splits UTF-8 into user-perceived characters so
 * that no cut falls inside one; SnapWindowPosition stands apart from the rest.
 */
#include "viewer/core/skin_frame.h"

#include "platform/trace/notepad_trace.h"

namespace viewer {
namespace {

// Pixel offsets of the caption layout; kMinimisedChars counts characters, kCaptionField counts
// bytes and kSnapDistance is the snap reach in pixels.
constexpr int kButtonTop = 4;
constexpr int kButtonRightGap = 5;
constexpr int kIconSize = 24;
constexpr int kIconLeft = 5;
constexpr int kTextLeft = 34;
constexpr int kTextGapBeforeButtons = 39;
constexpr int kMinimisedTextLeft = 30;
constexpr size_t kMinimisedChars = 4;
constexpr size_t kCaptionField = 48;
constexpr int kSnapDistance = 10;

// Turns a position and a size into a half-open SkinRect; a zero or negative size gives an empty
// rectangle.
SkinRect At(int x, int y, int width, int height) {
    return {x, y, x + width, y + height};
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The code points that attach to the character before them instead of starting one; the zero-width
// joiner 0x200D is among them.
bool IsCombining(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Byte offsets where user-perceived characters start: a code point starts one unless it is a
// combining mark or follows a joiner. Broken UTF-8 counts byte by byte, never mid-sequence.
std::vector<size_t> CharacterStarts(std::string_view text) {
    std::vector<size_t> starts;
    bool afterJoiner = false;
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives how many continuation bytes follow and which of its own bits begin
        // the code point. Example: C3 A9 has extra 1 and cp 0x03, then (0x03 << 6) | 0x29 gives
        // 0xE9.
        const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 3   ? lead & 0x07u
                      : extra == 2 ? lead & 0x0Fu
                      : extra == 1 ? lead & 0x1Fu
                                   : lead;
        size_t length = 1;
        // Stops at the first byte that is not a continuation, so a short sequence never swallows
        // the lead byte of the next character.
        while (length <= extra && at + length < text.size() &&
               IsContinuation(static_cast<unsigned char>(text[at + length]))) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[at + length]) & 0x3Fu);
            ++length;
        }
        // A sequence cut short becomes U+FFFD, and only the bytes read so far are stepped over: E2
        // 41 gives one start at E2 and another at 41. A stray continuation byte has extra 0 and
        // stands alone as a character.
        if (length != extra + 1) {
            cp = 0xFFFD;
        }
        // The first code point always starts a character, even a combining mark at the very front,
        // so a non-empty text always has a start at 0.
        if (starts.empty() || (!afterJoiner && !IsCombining(cp))) {
            starts.push_back(at);
        }
        afterJoiner = cp == 0x200D;
        at += length;
    }
    return starts;
}

// Steps back from end to the nearest earlier byte that is not a continuation, which is the start
// of the code point holding byte end - 1; gives 0 when every earlier byte is a continuation.
size_t PreviousCodePoint(std::string_view text, size_t end) {
    size_t at = end;
    while (at > 0) {
        --at;
        if (!IsContinuation(static_cast<unsigned char>(text[at]))) {
            break;
        }
    }
    return at;
}

}  // namespace

FrameLayout LayoutFrame(const SkinMetrics& m, int w, int h, SkinWindowState state,
                        SkinStyle style) {
    FrameLayout out;
    const SkinSize s0 = m.Of(kSkinCaptionLeft), s1 = m.Of(kSkinCaptionMiddle),
                   s2 = m.Of(kSkinCaptionRight), s19 = m.Of(kSkinLeftEdge),
                   s20 = m.Of(kSkinBottomLeft), s21 = m.Of(kSkinRightEdge),
                   s22 = m.Of(kSkinBottomRight), s23 = m.Of(kSkinBottomEdge), s3 = m.Of(kSkinClose),
                   s9 = m.Of(kSkinMaximise), s12 = m.Of(kSkinMinimise);
    // Set before the caption check, then replaced by the whole window when there is no caption,
    // which also leaves frame and every button rectangle empty.
    out.client = {s19.width, s1.height, w - s21.width, h - s23.height};
    if (!style.caption) {
        out.client = {0, 0, w, h};
        return out;
    }
    // The middle reaches under the right end, which is painted over it.
    const int middle = w - s0.width - s2.width + 3 + (state == SkinWindowState::kMaximised ? 4 : 0);
    // Example: for w 400 with caption ends 30 and 40 wide, the middle starts at 30 and is 333 wide
    // (337 maximised), so it ends at 363 while the right end starts at 360.
    out.frame = {
        {kSkinCaptionLeft, At(0, 0, s0.width, s0.height)},
        {kSkinCaptionMiddle, At(s0.width, 0, middle, s1.height)},
        {kSkinCaptionRight, At(w - s2.width, 0, s2.width, s2.height)},
        {kSkinLeftEdge, At(0, s0.height, s19.width, h - s0.height - s23.height)},
        {kSkinBottomLeft, At(0, h - s23.height, s20.width, s20.height)},
        {kSkinBottomEdge, At(s20.width, h - s23.height, w - s19.width - s21.width, s23.height)},
        {kSkinRightEdge, At(w - s21.width, s2.height, s21.width, h - s2.height - s22.height)},
        {kSkinBottomRight, At(w - s22.width, h - s22.height, s22.width, s22.height)},
    };

    const bool minimised = state == SkinWindowState::kMinimised;
    // While minimised the button images are drawn from the top, but the hit rectangles stay
    // kButtonTop down in every state.
    const int drawTop = minimised ? 0 : kButtonTop;
    // Close sits kButtonRightGap from the right edge, each further button goes left of the last by
    // its normal bitmap's width, and leftmost follows the row's left edge. Example: w 400 with
    // every button 20 wide puts close at 375, maximise at 355, minimise at 335, and textRight at
    // 296.
    const int closeX = w - s3.width - kButtonRightGap;
    out.closeDraw = At(closeX, drawTop, s3.width, s3.width);
    out.closeHit = At(closeX, kButtonTop, s3.width, s3.height);
    int leftmost = closeX;
    if (style.maximiseBox) {
        // While maximised the restore image's width sets the drawn size, but the position and the
        // hit rectangle use the maximise bitmap's size, so the row does not shift between states.
        const SkinSize image = state == SkinWindowState::kMaximised ? m.Of(kSkinRestore) : s9;
        leftmost -= s9.width;
        out.maximiseDraw = At(leftmost, drawTop, image.width, image.width);
        out.maximiseHit = At(leftmost, kButtonTop, s9.width, s9.height);
    }
    if (style.minimiseBox) {
        const SkinSize image = minimised ? m.Of(kSkinRestore) : s12;
        leftmost -= s12.width;
        out.minimiseDraw = At(leftmost, drawTop, image.width, image.width);
        out.minimiseHit = At(leftmost, kButtonTop, s12.width, s12.height);
    }
    // A minimised window has no icon, and its text may use the whole window height and run right
    // up to the buttons with no gap.
    if (minimised) {
        out.textLeft = kMinimisedTextLeft;
        out.textRight = leftmost;
        out.textBand = {0, 0, w, h};
    } else {
        out.icon = At(kIconLeft, (s1.height - kIconSize) / 2, kIconSize, kIconSize);
        out.textLeft = kTextLeft;
        out.textRight = leftmost - kTextGapBeforeButtons;
        out.textBand = {0, 0, w, s1.height};
    }
    return out;
}

CaptionButton HitCaptionButton(const FrameLayout& layout, int x, int y) {
    // Close is tested first, then maximise, then minimise; a missing button's rectangle is empty
    // and contains no point.
    if (layout.closeHit.Contains(x, y)) {
        return CaptionButton::kClose;
    }
    if (layout.maximiseHit.Contains(x, y)) {
        return CaptionButton::kMaximise;
    }
    if (layout.minimiseHit.Contains(x, y)) {
        return CaptionButton::kMinimise;
    }
    return CaptionButton::kNone;
}

// Returns all four positions to their normal images; used whenever a hover or a press ends.
void CCaptionButtons::Reset() {
    m_close = kSkinClose;
    m_maximise = kSkinMaximise;
    m_minimise = kSkinMinimise;
    m_restore = kSkinRestore;
}

int CCaptionButtons::MaximisePositionImage(SkinWindowState state) const {
    return state == SkinWindowState::kMaximised ? m_restore : m_maximise;
}

int CCaptionButtons::MinimisePositionImage(SkinWindowState state) const {
    return state == SkinWindowState::kMinimised ? m_restore : m_minimise;
}

CaptionResult CCaptionButtons::MouseMove(CaptionButton under, SkinWindowState state) {
    CaptionResult result;
    // While a button is held, moves change nothing, so the pressed image stays even when the
    // pointer wanders off it.
    if (m_pressed != kPressedNone) {
        return result;
    }
    if (under == CaptionButton::kNone) {
        // Leaving a button for the rest of the caption takes its hover image away.
        if (m_hover) {
            m_hover = false;
            Reset();
            result.redraw = true;
        }
        return result;
    }
    // Reset first so that only the button under the pointer shows a hover image; a redraw is asked
    // on every move over a button, even the same one.
    Reset();
    m_hover = true;
    switch (under) {
        case CaptionButton::kClose:
            m_close = kSkinCloseHover;
            break;
        case CaptionButton::kMaximise:
            if (state == SkinWindowState::kMaximised) {
                m_restore = kSkinRestoreHover;
            } else {
                m_maximise = kSkinMaximiseHover;
            }
            break;
        case CaptionButton::kMinimise:
            m_minimise = kSkinMinimiseHover;
            break;
        case CaptionButton::kNone:
            break;
    }
    result.redraw = true;
    return result;
}

CaptionResult CCaptionButtons::Press(CaptionButton under, SkinWindowState state) {
    CaptionResult result;
    // A press outside every button ends any earlier press record and asks no redraw; the dialog
    // still gets the press unless the window is maximised.
    if (under == CaptionButton::kNone) {
        m_pressed = kPressedNone;
        // A maximised window does not move with a drag on its caption.
        result.swallow = state == SkinWindowState::kMaximised;
        return result;
    }
    // The maximise and minimise positions show the pressed restore image when the window is in
    // that state; the pressed code records which position was pressed, not which image it shows.
    switch (under) {
        case CaptionButton::kClose:
            m_close = kSkinClosePressed;
            m_pressed = kPressedClose;
            break;
        case CaptionButton::kMaximise:
            if (state == SkinWindowState::kMaximised) {
                m_restore = kSkinRestorePressed;
            } else {
                m_maximise = kSkinMaximisePressed;
            }
            m_pressed = kPressedMaximise;
            break;
        case CaptionButton::kMinimise:
            if (state == SkinWindowState::kMinimised) {
                m_restore = kSkinRestorePressed;
            } else {
                m_minimise = kSkinMinimisePressed;
            }
            m_pressed = kPressedMinimise;
            break;
        case CaptionButton::kNone:
            break;
    }
    // The mouse is grabbed so the release comes here even when it happens off the button.
    result.swallow = true;
    result.capture = true;
    result.redraw = true;
    return result;
}

CaptionResult CCaptionButtons::Release(CaptionButton under, SkinWindowState state) {
    CaptionResult result;
    const int pressed = m_pressed;
    if (pressed == kPressedNone) {
        return result;
    }
    result.release = true;
    result.swallow = true;
    // An action comes only when the release falls on the same button that was pressed; releasing
    // anywhere else cancels with no action but still frees the mouse.
    if (under == CaptionButton::kClose && pressed == kPressedClose) {
        result.action = CaptionAction::kClose;
    } else if (under == CaptionButton::kMaximise && pressed == kPressedMaximise) {
        result.action = state == SkinWindowState::kMaximised ? CaptionAction::kRestore
                                                             : CaptionAction::kMaximise;
    } else if (under == CaptionButton::kMinimise && pressed == kPressedMinimise) {
        result.action = state == SkinWindowState::kMinimised ? CaptionAction::kRestore
                                                             : CaptionAction::kMinimise;
    }
    // The pressed image never outlives the press, whatever the release did.
    m_pressed = kPressedNone;
    m_hover = false;
    Reset();
    result.redraw = true;
    return result;
}

CaptionResult CCaptionButtons::Leave() {
    // Leaving the window drops the hover; while a button is held, its pressed image stays and no
    // redraw is asked.
    CaptionResult result;
    m_hover = false;
    if (m_pressed == kPressedNone) {
        Reset();
        result.redraw = true;
    }
    return result;
}

std::string FitCaptionText(std::string_view text, int room, const TextWidth& width) {
    // Text that already fits is returned whole, without any trial.
    const int full = width(text);
    if (full <= room) {
        return std::string(text);
    }
    const std::vector<size_t> starts = CharacterStarts(text);
    std::string trial;
    // Trials run from the last character start backwards, so the first drops one character:
    // "Camera" tries "Camer...", then "Came...", and so on. The start at 0 gives "..." as the last
    // trial, and "..." is still returned when even that is too wide.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        trial.assign(text.substr(0, *it));
        trial += "...";
        const int trialWidth = width(trial);
        platform::NotepadTrace("%s, %04d - %04d\n", trial.c_str(), trialWidth, full);
        if (trialWidth <= room) {
            return trial;
        }
    }
    return "...";
}

std::string MinimisedCaptionText(std::string_view text) {
    const std::vector<size_t> starts = CharacterStarts(text);
    // starts[4] is where the fifth character begins; with four or fewer characters the whole text
    // is kept, and "..." is added either way, so "Cam" becomes "Cam...".
    const size_t end = starts.size() > kMinimisedChars ? starts[kMinimisedChars] : text.size();
    std::string out(text.substr(0, end));
    out += "...";
    return out;
}

std::string BoundCaptionText(std::string_view text) {
    // Below 48 bytes the text fits the field together with its terminator and is kept whole.
    if (text.size() < kCaptionField) {
        return std::string(text);
    }
    size_t end = kCaptionField - 1;
    // When byte 47 is a continuation, the cut moves back to the start of its code point. Example:
    // a two-byte character at bytes 46 and 47 gives a 46-byte result.
    if (end < text.size() && IsContinuation(static_cast<unsigned char>(text[end]))) {
        end = PreviousCodePoint(text, end + 1);
    }
    return std::string(text.substr(0, end));
}

SnapPoint SnapWindowPosition(SnapPoint p, int width, int height, int screenWidth, int screenHeight,
                             int trayHeight) {
    // Only positions 1 to 10 snap to the left or top edge; 0 and negative positions stay as they
    // are.
    if (p.x >= 1 && p.x <= kSnapDistance) {
        p.x = 0;
    }
    if (p.y >= 1 && p.y <= kSnapDistance) {
        p.y = 0;
    }
    const int right = p.x + width;
    // The right edge snaps when it lies within 10 pixels inside the screen width: with screen
    // 1024, width 300 and x 720, the right edge is 1020 and x becomes 724. This runs after the
    // left snap, so on a narrow screen the right snap wins.
    if (right >= screenWidth - kSnapDistance && right < screenWidth) {
        p.x = screenWidth - width;
    }
    const int bottom = p.y + height;
    const int trayTop = screenHeight - trayHeight;
    // The bottom snaps up to the tray's top when it lies anywhere from 10 pixels above the tray
    // down to the screen's bottom, so a window that reaches into the tray is pulled out of it.
    if (bottom >= trayTop - kSnapDistance && bottom < screenHeight) {
        p.y = trayTop - height;
    }
    return p;
}

}  // namespace viewer
