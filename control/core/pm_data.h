#pragma once
// The privacy-mask zones: the colour table and zones in the camera's coordinate space, their
// mapping to the editor's client area and back, the hit test, the zone tracker's geometry, the
// context menu as data, and the texts a page script reads and writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/core/md_grid.h"
#include "control/core/render_view_state.h"

namespace control {

inline constexpr size_t kPmMaxNameChars = 63;
// The menu numbers each zone within a block of 100 commands: more zones would run into the next
// block (zone 100's "Show" would select zone 0).
inline constexpr int32_t kPmMaxZones = 100;
inline constexpr int32_t kPmMaxColours = 256;
inline constexpr int kPmCommandShow = 20100;
inline constexpr int kPmCommandSelect = 20200;
inline constexpr int kPmCommandColour = 20300;
inline constexpr int kPmGreyLevels[] = {0, 63, 127, 191, 255};

struct PmColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    std::string name = "Black";

    uint32_t Colour() const { return Rgb(red, green, blue); }
};

struct PmZone {
    int32_t shown = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t colour = 0;  // table index, or a grey level when the table is empty
    bool operator==(const PmZone&) const = default;
};

struct PmData {
    int32_t x = 0;
    int32_t y = 0;
    std::vector<PmColour> colours;
    std::vector<PmZone> zones;
};

// Fresh data: four zones a row, 32 x 32, hidden; sizes at or below 0 and counts outside
// 0..kPmMaxColours / 0..kPmMaxZones are refused.
std::optional<PmData> MakePmData(int64_t x, int64_t y, int64_t colours, int64_t zones);

// Between the coordinate space and a width x height client area, truncating; 64-bit products
// so that any script value maps without overflow. Empty when either side has no size.
Rect ZoneToScreen(const PmZone& zone, const PmData& data, int width, int height);
std::optional<PmZone> ScreenToZone(const Rect& screen, const PmZone& zone, const PmData& data,
                                   int width, int height);

// What a zone is filled with and how it is labelled; a colour index past the table is painted as
// the grey of its low byte rather than read past the table.
uint32_t ZoneFill(const PmZone& zone, const PmData& data);
std::string ZoneLabel(const PmData& data, size_t index);

std::string FormatZone(const PmZone& zone);
std::optional<PmZone> ParseZone(std::string_view text);
std::string FormatColour(const PmColour& colour);
std::optional<PmColour> ParseColour(std::string_view text);

// The tracker around the selected zone: handles outside the rectangle, a minimum size.
class ZoneTracker {
public:
    enum Hit {
        kNothing = -1,
        kTopLeft,
        kTopRight,
        kBottomRight,
        kBottomLeft,
        kTop,
        kRight,
        kBottom,
        kLeft,
        kMiddle
    };
    static constexpr int kHandleSize = 5;
    static constexpr int kMinSize = 10;

    Rect rect{0, 0, 10, 10};

    Rect Handle(Hit hit) const;
    Hit HitTest(Point p) const;
    // The rectangle after dragging from `from` to `to` on `hit`, starting from `start`.
    static Rect Track(const Rect& start, Hit hit, Point from, Point to);
};

struct MenuItem {
    std::string text;
    int command = 0;
    bool checked = false;
    bool enabled = true;
    bool operator==(const MenuItem&) const = default;
};
struct SubMenu {
    std::string title;
    std::vector<MenuItem> items;
};

class PmEditorModel {
public:
    const PmData& Data() const { return m_data; }
    int Selected() const { return m_selected; }
    const ZoneTracker& Tracker() const { return m_tracker; }

    void SetData(const PmData* data);
    bool SetColourText(int64_t index, std::string_view text);
    bool SetZoneText(int64_t index, std::string_view text);
    std::string ColourText(int64_t index) const;
    std::string ZoneText(int64_t index) const;
    std::string SizeText() const;

    // The zone under the point: the selected one near its edge first, else the highest index.
    int HitTest(Point p, int width, int height) const;
    // False when nothing changed.
    bool Select(int zone, int width, int height);
    bool SelectionShown() const;
    void OnResize(int width, int height);
    bool OnCommand(int command, int width, int height);
    std::vector<SubMenu> Menu(Point p, int width, int height) const;

    // Left button: press, moves, release; true from LeftUp when a zone took a new rectangle.
    // Returns whether the press started tracking the zone (false: a rubber band or nothing).
    bool LeftDown(Point p, int width, int height);
    void MouseMove(Point p);
    bool LeftUp(Point p, int width, int height);
    bool Tracking() const { return m_hit != ZoneTracker::kNothing; }
    bool RubberBand() const { return m_rubberBand; }
    Rect RubberBandRect() const { return NormalRect(m_from, m_to); }
    ZoneTracker::Hit TrackerHit(Point p) const;

private:
    void SnapTracker(int width, int height);

    PmData m_data;
    int m_selected = -1;
    ZoneTracker m_tracker;
    ZoneTracker::Hit m_hit = ZoneTracker::kNothing;
    bool m_rubberBand = false;
    Rect m_saved;
    Point m_from;
    Point m_to;
};

}  // namespace control
