/*
 * Paints the overlay for one render view onto a painter, with fonts and icon images built once in
 * OverlayResources and passed in. Only a live-video view gets the four corner text lines and the
 * event icons. A bottom-left line that starts with the event tag becomes icons instead of text.
 * During zoom selection, the selected rectangle is scaled from the reference frame to the client
 * and framed.
 */
#include "control/ui/render_overlay.h"

#include <QPainter>

#include "control/core/render_zoom.h"
#include "media/overlay_painting.h"
#include "media/render_surfaces.h"

namespace control::ui {

namespace {

// Eight characters long, which is why the event words are searched from index 8.
constexpr std::u16string_view kEventTag = u"EVENT : ";
constexpr int kLargeArea = 120000;

// False when the text ends at or before from, so find never starts past the end; "EVENT : " alone
// with from 8 gives false.
bool Contains(std::u16string_view text, std::u16string_view word, size_t from = 0) {
    return text.size() > from && text.find(word, from) != std::u16string_view::npos;
}

// Draws each non-empty line in its corner, in the font OverlayFontIndex picks for this client
// size; save and restore keep the caller's font.
void DrawTextLines(QPainter& p, const RenderViewState& view, const Rect& c,
                   const OverlayResources& res) {
    p.save();
    p.setFont(res.fonts[static_cast<size_t>(media::OverlayFontIndex(c))]);
    static const int kFlags[4] = {
        Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop,
        Qt::TextSingleLine | Qt::AlignRight | Qt::AlignTop,
        Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignBottom,
        Qt::TextSingleLine | Qt::AlignRight | Qt::AlignBottom,
    };
    // Index order is top left, top right, bottom left, bottom right, matching kFlags.
    for (size_t i = 0; i < 4; ++i) {
        const std::u16string_view line = LineText(view.lines[i]);
        if (line.empty() || (i == 2 && Contains(line, kEventTag))) {
            continue;
        }
        // The text box is inset 3 pixels at left and top and 1 pixel at right and bottom.
        media::DrawShadowedText(
            p, {c.left + 1 + 2, c.top + 1 + 2, c.right - 1, c.bottom - 1}, kFlags[i],
            QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size())));
    }
    p.restore();
}

void DrawEventIcons(QPainter& p, const RenderViewState& view, const Rect& c,
                    const OverlayResources& res) {
    const std::u16string_view line = LineText(view.lines[2]);
    if (!Contains(line, kEventTag)) {
        return;
    }
    constexpr size_t kWordsFrom = 8;
    // One entry per OverlayIcon in enum order. Audio and mic come from the view's flags rather
    // than the text, and kJoy is never shown.
    const bool shown[] = {
        Contains(line, u"Rec", kWordsFrom),
        Contains(line, u"Sch", kWordsFrom),
        view.audioIcon != 0,
        view.micIcon != 0,
        Contains(line, u"Mot", kWordsFrom),
        Contains(line, u"Sen", kWordsFrom),
        Contains(line, u"Rel", kWordsFrom),
        false,
    };
    // The area is computed in 64 bits. 320 x 240 = 76,800 picks copy 0, and 640 x 480 = 307,200
    // picks copy 1.
    const size_t copy = static_cast<int64_t>(c.Width()) * c.Height() < kLargeArea ? 0 : 1;
    int x = c.left + 2;
    // Icons are packed left to right from 2 pixels in, 2 pixels above the bottom; a hidden icon
    // leaves no gap.
    for (size_t i = 0; i < res.icons.size(); ++i) {
        const QImage& icon = res.icons[i][copy];
        if (!shown[i] || icon.isNull()) {
            continue;
        }
        p.drawImage(x, c.bottom - icon.height() - 2, icon);
        x += icon.width();
    }
}

}  // namespace

// Both size copies hold the same image, and the kJoy slot stays null.
OverlayResources::OverlayResources() : fonts(media::OverlayFonts(false)) {
    for (size_t i = 0; i < icons.size(); ++i) {
        const QImage image = OverlayIconImage(static_cast<OverlayIcon>(i));
        icons[i] = {image, image};
    }
}

void DrawOverlay(QPainter& painter, const RenderViewState& view, const Rect& c,
                 const OverlayResources& resources) {
    // Text drawing then leaves the background behind glyphs untouched.
    painter.setBackgroundMode(Qt::TransparentMode);
    if (view.sourceIndex == RenderViewState::kLiveVideo) {
        DrawTextLines(painter, view, c, resources);
        DrawEventIcons(painter, view, c, resources);
    }
    if (view.zoomState == RenderViewState::kZoomSelecting) {
        const Rect s = ScaleRect(view.zoomRect, kReferenceFrame, c);
        // A selection 2 pixels or less across in either direction gets no frame; otherwise two
        // frames are drawn, one pixel apart.
        if (s.Width() > 2 && s.Height() > 2) {
            media::Draw3dRect(painter, s, QColor(0xE2, 0xE2, 0xE2), QColor(0x11, 0x11, 0x11));
            media::Draw3dRect(painter, {s.left + 1, s.top + 1, s.right - 1, s.bottom - 1},
                              QColor(0xE2, 0xE2, 0xE2), QColor(0x11, 0x11, 0x11));
        }
    }
}

}  // namespace control::ui
