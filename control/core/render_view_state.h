#pragma once
// What the renderer shows and how: the source, the overlay texts and icon flags, and the
// partial-zoom state in a 1280 x 960 reference frame that stands for the whole source.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/video/surface.h"

namespace control {

using Rect = platform::video::Rect;

struct Point {
    int x = -1;
    int y = -1;
    bool operator==(const Point&) const = default;
};

inline constexpr int kReferenceWidth = 1280;
inline constexpr int kReferenceHeight = 960;
inline constexpr Rect kReferenceFrame{0, 0, kReferenceWidth, kReferenceHeight};

inline constexpr size_t kOverlayLineChars = 64;
using OverlayLine = std::array<char16_t, kOverlayLineChars>;

// A line ends at its first 0 or after its 64th character, whichever comes first.
inline std::u16string_view LineText(const OverlayLine& line) {
    const auto end = std::find(line.begin(), line.end(), u'\0');
    return {line.data(), static_cast<size_t>(end - line.begin())};
}

struct RenderViewState {
    enum Source : int { kNoSource = -1, kLiveVideo = 4 };
    enum Zoom : int { kZoomNone = 0, kZoomSelecting = 1, kZoomed = 2 };

    int viewMode = 0;  // 0 plain, 1 partial zoom
    std::array<OverlayLine, 4> lines{};
    int sourceIndex = kNoSource;  // 0..3 an image, 4 live video
    int sourceWidth = 0;
    int sourceHeight = 0;
    uint32_t audioIcon = 0;
    uint32_t micIcon = 0;
    int zoomState = kZoomNone;
    Rect zoomRect{};

    bool HasSource() const { return sourceIndex != kNoSource; }
    void Reset() { *this = RenderViewState{}; }
};

}  // namespace control
