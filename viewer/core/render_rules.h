#pragma once
// The renderer's layout rules, kept apart from its drawing: which event icons a text line asks
// for, the overlay font by area, the used part of the back surface and the video surface's growth.
#include <string_view>
#include <vector>

#include "platform/video/surface.h"

namespace viewer {

enum class EventItem { kRec, kMot, kSen, kRel };

struct EventIcon {
    EventItem item = EventItem::kRec;
    int form = 0;  // 0 the event form, 1 the recording form
    bool operator==(const EventIcon&) const = default;
};

inline constexpr std::string_view kEventMarker = "EVENT : ";

// The icons drawn for the bottom-left line: only a line holding "EVENT : " with more than seven
// characters has any. Each item's letter after the first eight characters draws its icon;
// "<letter>r" switches to the recording form, "<letter>e" back, and the form carries over to the
// following items.
std::vector<EventIcon> ParseEventIcons(std::string_view line);

// 24 above 479,999 pixels of area, 18 above 119,999, else 12.
int OverlayFontHeight(const platform::video::Rect& clip);

// The part of the back surface a display rectangle uses: its size, capped by the area's.
platform::video::Rect ClipFor(const platform::video::Rect& display, int areaWidth, int areaHeight);

struct SurfaceSize {
    int width = 0;
    int height = 0;
    bool operator==(const SurfaceSize&) const = default;
};

// The video surface only grows, side by side, to hold a larger picture.
SurfaceSize GrownVideoSurface(SurfaceSize current, int pictureWidth, int pictureHeight);

}  // namespace viewer
