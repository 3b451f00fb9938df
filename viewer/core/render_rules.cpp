#include "viewer/core/render_rules.h"

#include <algorithm>

#include "media/render_surfaces.h"

namespace viewer {

std::vector<EventIcon> ParseEventIcons(std::string_view line) {
    std::vector<EventIcon> icons;
    if (line.find(kEventMarker) == std::string_view::npos || line.size() <= 7) {
        return icons;
    }
    const std::string_view tail = line.size() > 8 ? line.substr(8) : std::string_view{};
    constexpr struct {
        EventItem item;
        char letter;
    } kItems[] = {{EventItem::kRec, 'C'},
                  {EventItem::kMot, 'M'},
                  {EventItem::kSen, 'S'},
                  {EventItem::kRel, 'R'}};
    int form = 0;
    for (const auto& [item, letter] : kItems) {
        if (tail.find(letter) == std::string_view::npos) {
            continue;
        }
        const char recording[] = {letter, 'r'};
        const char event[] = {letter, 'e'};
        if (tail.find(std::string_view(recording, 2)) != std::string_view::npos) {
            form = 1;
        } else if (tail.find(std::string_view(event, 2)) != std::string_view::npos) {
            form = 0;
        }
        icons.push_back({item, form});
    }
    return icons;
}

int OverlayFontHeight(const platform::video::Rect& clip) {
    return media::kOverlayFontHeights[static_cast<size_t>(media::OverlayFontIndex(clip))];
}

platform::video::Rect ClipFor(const platform::video::Rect& display, int areaWidth, int areaHeight) {
    return {0, 0, std::clamp(display.Width(), 0, areaWidth),
            std::clamp(display.Height(), 0, areaHeight)};
}

SurfaceSize GrownVideoSurface(SurfaceSize current, int pictureWidth, int pictureHeight) {
    return {std::max(current.width, pictureWidth), std::max(current.height, pictureHeight)};
}

}  // namespace viewer
