#pragma once
// The overlay items drawn over the live picture: four text lines with a one-pixel shadow, the
// event and state icons along the bottom, and the frame of a zoom selection.
#include <QFont>
#include <QImage>
#include <array>

#include "control/core/render_view_state.h"
#include "control/ui/render_images.h"

class QPainter;

namespace control::ui {

struct OverlayResources {
    OverlayResources();
    // Heights 12, 18 and 24, unsmoothed: blended edges would mix with the key colour.
    std::array<QFont, 3> fonts;
    // Per item, the copy for small (under 120,000 pixels) and for larger client areas.
    std::array<std::array<QImage, 2>, static_cast<size_t>(OverlayIcon::kCount)> icons;
};

// On a surface already filled with the key colour.
void DrawOverlay(QPainter& painter, const RenderViewState& view, const Rect& client,
                 const OverlayResources& resources);

}  // namespace control::ui
