/*
 * Paints overlay text and frames with QPainter in a fixed style, so every caller's overlay looks
 * alike.
 */
#include "media/overlay_painting.h"

#include <QPainter>

#include "media/render_surfaces.h"

namespace media {

using platform::video::Rect;

namespace {

// Converts the platform rectangle's edges to QRect's left, top, width and height form.
QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

std::array<QFont, 3> OverlayFonts(bool smooth) {
    std::array<QFont, 3> fonts;
    for (size_t i = 0; i < fonts.size(); ++i) {
        // DejaVu Sans Bold is on every Linux desktop.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(kOverlayFontHeights[i]);
        // Without antialiasing each glyph pixel is either the pen colour or left untouched.
        if (!smooth) {
            font.setStyleStrategy(QFont::NoAntialias);
        }
        fonts[i] = font;
    }
    return fonts;
}

void DrawShadowedText(QPainter& painter, const Rect& shadow, int flags, const QString& text) {
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(ToQRect(shadow), flags, text);
    painter.setPen(QColor(255, 255, 255));
    // For a shadow rect of (10, 20, 110, 40) the white copy goes in (9, 19, 109, 39), so the black
    // shows below and to the right.
    painter.drawText(
        ToQRect({shadow.left - 1, shadow.top - 1, shadow.right - 1, shadow.bottom - 1}), flags,
        text);
}

void Draw3dRect(QPainter& painter, const Rect& r, QColor topLeft, QColor bottomRight) {
    const int w = r.Width();
    const int h = r.Height();
    // The top and left strips are one pixel shorter than the frame, and the bottomRight strips are
    // painted after them at full length.
    painter.fillRect(r.left, r.top, w - 1, 1, topLeft);
    painter.fillRect(r.left, r.top, 1, h - 1, topLeft);
    painter.fillRect(r.right - 1, r.top, 1, h, bottomRight);
    painter.fillRect(r.left, r.bottom - 1, w, 1, bottomRight);
}

}  // namespace media
