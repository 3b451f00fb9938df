#include "control/ui/render_overlay.h"

#include <QPainter>

#include "control/core/render_zoom.h"

namespace control::ui {

namespace {

constexpr std::u16string_view kEventTag = u"EVENT : ";
constexpr int kLargeArea = 120000;

bool Contains(std::u16string_view text, std::u16string_view word, size_t from = 0) {
    return text.size() > from && text.find(word, from) != std::u16string_view::npos;
}

QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

void DrawTextLines(QPainter& p, const RenderViewState& view, const Rect& c,
                   const OverlayResources& res) {
    p.save();
    p.setFont(res.fonts[static_cast<size_t>(OverlayFontIndex(c))]);
    static const int kFlags[4] = {
        Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop,
        Qt::TextSingleLine | Qt::AlignRight | Qt::AlignTop,
        Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignBottom,
        Qt::TextSingleLine | Qt::AlignRight | Qt::AlignBottom,
    };
    for (size_t i = 0; i < 4; ++i) {
        const std::u16string_view line = LineText(view.lines[i]);
        if (line.empty() || (i == 2 && Contains(line, kEventTag))) {
            continue;
        }
        const QString text = QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size()));
        Rect r{c.left + 1 + 2, c.top + 1 + 2, c.right - 1, c.bottom - 1};
        p.setPen(QColor(0, 0, 0));
        p.drawText(ToQRect(r), kFlags[i], text);
        r = {r.left - 1, r.top - 1, r.right - 1, r.bottom - 1};
        p.setPen(QColor(255, 255, 255));
        p.drawText(ToQRect(r), kFlags[i], text);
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
    const size_t copy = static_cast<int64_t>(c.Width()) * c.Height() < kLargeArea ? 0 : 1;
    int x = c.left + 2;
    for (size_t i = 0; i < res.icons.size(); ++i) {
        const QImage& icon = res.icons[i][copy];
        if (!shown[i] || icon.isNull()) {
            continue;
        }
        p.drawImage(x, c.bottom - icon.height() - 2, icon);
        x += icon.width();
    }
}

void Draw3dRect(QPainter& p, const Rect& r, QColor topLeft, QColor bottomRight) {
    const int w = r.Width();
    const int h = r.Height();
    p.fillRect(r.left, r.top, w - 1, 1, topLeft);
    p.fillRect(r.left, r.top, 1, h - 1, topLeft);
    p.fillRect(r.right - 1, r.top, 1, h, bottomRight);
    p.fillRect(r.left, r.bottom - 1, w, 1, bottomRight);
}

}  // namespace

OverlayResources::OverlayResources() {
    const int heights[3] = {12, 18, 24};
    for (size_t i = 0; i < fonts.size(); ++i) {
        // The face the control was drawn with is not on Linux; DejaVu Sans Bold is always there.
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(heights[i]);
        font.setStyleStrategy(QFont::NoAntialias);
        fonts[i] = font;
    }
    for (size_t i = 0; i < icons.size(); ++i) {
        const QImage image = OverlayIconImage(static_cast<OverlayIcon>(i));
        icons[i] = {image, image};
    }
}

int OverlayFontIndex(const Rect& c) {
    const int64_t area = static_cast<int64_t>(c.Width()) * c.Height();
    return area < kLargeArea ? 0 : area < 480000 ? 1 : 2;
}

void DrawOverlay(QPainter& painter, const RenderViewState& view, const Rect& c,
                 const OverlayResources& resources) {
    painter.setBackgroundMode(Qt::TransparentMode);
    if (view.sourceIndex == RenderViewState::kLiveVideo) {
        DrawTextLines(painter, view, c, resources);
        DrawEventIcons(painter, view, c, resources);
    }
    if (view.zoomState == RenderViewState::kZoomSelecting) {
        const Rect s = ScaleRect(view.zoomRect, kReferenceFrame, c);
        if (s.Width() > 2 && s.Height() > 2) {
            Draw3dRect(painter, s, QColor(0xE2, 0xE2, 0xE2), QColor(0x11, 0x11, 0x11));
            Draw3dRect(painter, {s.left + 1, s.top + 1, s.right - 1, s.bottom - 1},
                       QColor(0xE2, 0xE2, 0xE2), QColor(0x11, 0x11, 0x11));
        }
    }
}

}  // namespace control::ui
