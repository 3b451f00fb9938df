#pragma once
// The overlay's pieces both renderers paint alike with QPainter: the fonts, text with its
// one-pixel shadow and the 3D frame.
#include <QColor>
#include <QFont>
#include <QString>
#include <array>

#include "platform/video/surface.h"

class QPainter;

namespace media {

// Bold DejaVu Sans at kOverlayFontHeights; unsmoothed where blended edges would mix with a key
// colour the overlay is keyed by.
std::array<QFont, 3> OverlayFonts(bool smooth);

// Black text in `shadow`, then white text in it moved one pixel up and left.
void DrawShadowedText(QPainter& painter, const platform::video::Rect& shadow, int flags,
                      const QString& text);

// One pixel inside r: top and left edges in topLeft, right and bottom edges in bottomRight.
void Draw3dRect(QPainter& painter, const platform::video::Rect& r, QColor topLeft,
                QColor bottomRight);

}  // namespace media
