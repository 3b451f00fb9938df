/*
 * Keeps the privacy-mask data for an editor and converts it between the camera's coordinate space,
 * the client area and the text a page script exchanges. Free functions build fresh data, scale
 * zones both ways with truncation, and format or parse one zone or colour per line of text.
 * PmEditorModel owns one copy of the data, the selection and a ZoneTracker whose rectangle is in
 * client coordinates; SnapTracker re-derives that rectangle from the stored zone after a
 * selection, a resize and each stored drag. A drag runs LeftDown, any MouseMove calls, then
 * LeftUp, and only LeftUp writes a zone back.
 */
#include "control/core/pm_data.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>

#include "control/core/editor_text.h"

namespace control {

namespace {

// True when v lies in int32_t's range, so the casts that follow keep its value.
bool FitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Saturates a 64-bit product to int: 3000000000 becomes 2147483647.
int ClampInt(int64_t v) {
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Half-open test: a point on the right or bottom edge is outside, so a handle that ends where the
// rectangle starts never shares a pixel with it.
bool Contains(const Rect& r, Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Negative values, and every value when the table is empty, fall outside the table.
bool InTable(const PmData& data, int32_t colour) {
    return colour >= 0 && static_cast<size_t>(colour) < data.colours.size();
}

}  // namespace

// Both sizes must be positive and fit int32_t, and both counts must lie within their limits;
// colours become default PmColour entries (black, named Black) and each zone starts with shown = 0
// and colour 0.
std::optional<PmData> MakePmData(int64_t x, int64_t y, int64_t colours, int64_t zones) {
    if (x <= 0 || y <= 0 || !FitsInt32(x) || !FitsInt32(y) || colours < 0 ||
        colours > kPmMaxColours || zones < 0 || zones > kPmMaxZones) {
        return std::nullopt;
    }
    PmData data;
    data.x = static_cast<int32_t>(x);
    data.y = static_cast<int32_t>(y);
    data.colours.resize(static_cast<size_t>(colours));
    for (int64_t i = 0; i < zones; ++i) {
        // Zone i sits in column i % 4 and row i / 4 of a quarter-size grid: with x = 640 and y =
        // 480, zone 5 runs from (160, 120) to (192, 152).
        const int64_t left = (x / 4) * (i % 4);
        const int64_t top = (y / 4) * (i / 4);
        // Lower rows of a tall space lie past 32 bits: such a layout cannot be stored.
        if (!FitsInt32(left + 32) || !FitsInt32(top + 32)) {
            return std::nullopt;
        }
        data.zones.push_back({0, static_cast<int32_t>(left), static_cast<int32_t>(top),
                              static_cast<int32_t>(left + 32), static_cast<int32_t>(top + 32), 0});
    }
    return data;
}

Rect ZoneToScreen(const PmZone& zone, const PmData& data, int width, int height) {
    // With no coordinate space or no client area there is nothing to scale by, and the empty Rect
    // also keeps the divisions from dividing by zero.
    if (data.x <= 0 || data.y <= 0 || width <= 0 || height <= 0) {
        return {};
    }
    // Each edge is scaled by width / data.x or height / data.y and truncated: on a 320-pixel
    // client, zone left 160 in a 640-wide space lands at 80, and 161 lands at 80 as well.
    return {ClampInt(int64_t{zone.left} * width / data.x),
            ClampInt(int64_t{zone.top} * height / data.y),
            ClampInt(int64_t{zone.right} * width / data.x),
            ClampInt(int64_t{zone.bottom} * height / data.y)};
}

std::optional<PmZone> ScreenToZone(const Rect& screen, const PmZone& zone, const PmData& data,
                                   int width, int height) {
    if (data.x <= 0 || data.y <= 0 || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // The rectangle is passed through NormalRect and clipped to the client area, so a zone dragged
    // partly off screen keeps only its visible part and one with nothing left inside is refused.
    Rect r = NormalRect({screen.left, screen.top}, {screen.right, screen.bottom});
    r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
         std::min(r.bottom, height)};
    if (r.Empty()) {
        return std::nullopt;
    }
    // shown and colour come from the passed zone; only the four edges are replaced. The inverse
    // scale truncates too, so an edge at 161 shown at 80 comes back as 160.
    PmZone out = zone;
    out.left = static_cast<int32_t>(int64_t{r.left} * data.x / width);
    out.top = static_cast<int32_t>(int64_t{r.top} * data.y / height);
    out.right = static_cast<int32_t>(int64_t{r.right} * data.x / width);
    out.bottom = static_cast<int32_t>(int64_t{r.bottom} * data.y / height);
    return out;
}

uint32_t ZoneFill(const PmZone& zone, const PmData& data) {
    if (InTable(data, zone.colour)) {
        return data.colours[static_cast<size_t>(zone.colour)].Colour();
    }
    // The low byte is used: colour 300 paints as grey 44 and -1 as grey 255.
    const auto g = static_cast<uint8_t>(zone.colour);
    return Rgb(g, g, g);
}

// index must be below data.zones.size(); zones are numbered from 1, giving "#3 [Color(Red)]" for
// index 2 with a table entry, or "#3 [Gray(127)]" when the index is past the table.
std::string ZoneLabel(const PmData& data, size_t index) {
    const PmZone& zone = data.zones[index];
    std::string label = "#";
    label += std::to_string(index + 1);
    if (InTable(data, zone.colour)) {
        label += " [Color(";
        label += data.colours[static_cast<size_t>(zone.colour)].name;
    } else {
        label += " [Gray(";
        label += std::to_string(static_cast<uint8_t>(zone.colour));
    }
    label += ")]";
    return label;
}

std::string FormatZone(const PmZone& z) {
    // Six int32 values take at most 6 × 11 characters plus 5 commas, 71 in all, so 80 bytes hold
    // the text and its terminator.
    char text[80];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", z.shown, z.left, z.top, z.right, z.bottom,
                  z.colour);
    return text;
}

std::optional<PmZone> ParseZone(std::string_view text) {
    std::array<int32_t, 6> v{};
    // All six fields must be read; a shorter line is refused rather than partly filled.
    if (ScanInts(text, v) != v.size()) {
        return std::nullopt;
    }
    return PmZone{v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::string FormatColour(const PmColour& c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) +
           "," + c.name;
}

std::optional<PmColour> ParseColour(std::string_view text) {
    std::array<int32_t, 3> v{};
    size_t pos = 0;
    // pos is where ScanInts stopped; the three numbers must be followed directly by a comma, as in
    // "255,0,0, Red".
    if (ScanInts(text, v, &pos) != v.size() || pos >= text.size() || text[pos] != ',') {
        return std::nullopt;
    }
    ++pos;
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (pos < text.size() && blank(text[pos])) {
        ++pos;
    }
    // The name ends at the first blank, so "255,0,0, Dark Red" yields the name "Dark" and the rest
    // of the line is ignored.
    size_t end = pos;
    while (end < text.size() && !blank(text[end])) {
        ++end;
    }
    const std::string_view name = text.substr(pos, end - pos);
    // A page's text arrives as UTF-8; bytes that are not are no name, whatever their count.
    if (name.empty() || !IsUtf8(name) || Utf8Length(name) > kPmMaxNameChars) {
        return std::nullopt;
    }
    // Components are cut to their low byte without a range check: 300 is stored as 44.
    return PmColour{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                    static_cast<uint8_t>(v[2]), std::string(name)};
}

// Corner handles sit diagonally outside the rectangle and edge handles are centred along it; with
// s = 5 and rect {0, 0, 100, 50} the top handle is {48, -5, 53, 0}.
Rect ZoneTracker::Handle(Hit hit) const {
    const int s = kHandleSize;
    const int cx = (rect.left + rect.right) / 2;
    const int cy = (rect.top + rect.bottom) / 2;
    switch (hit) {
        case kTopLeft:
            return {rect.left - s, rect.top - s, rect.left, rect.top};
        case kTopRight:
            return {rect.right, rect.top - s, rect.right + s, rect.top};
        case kBottomRight:
            return {rect.right, rect.bottom, rect.right + s, rect.bottom + s};
        case kBottomLeft:
            return {rect.left - s, rect.bottom, rect.left, rect.bottom + s};
        case kTop:
            return {cx - s / 2, rect.top - s, cx - s / 2 + s, rect.top};
        case kRight:
            return {rect.right, cy - s / 2, rect.right + s, cy - s / 2 + s};
        case kBottom:
            return {cx - s / 2, rect.bottom, cx - s / 2 + s, rect.bottom + s};
        case kLeft:
            return {rect.left - s, cy - s / 2, rect.left, cy - s / 2 + s};
        default:
            return {};
    }
}

ZoneTracker::Hit ZoneTracker::HitTest(Point p) const {
    // Handles are tried in enum order, corners before edges, and only then the body, which answers
    // kMiddle; with half-open rectangles a handle and the body never overlap.
    for (int h = kTopLeft; h <= kLeft; ++h) {
        if (Contains(Handle(static_cast<Hit>(h)), p)) {
            return static_cast<Hit>(h);
        }
    }
    return Contains(rect, p) ? kMiddle : kNothing;
}

Rect ZoneTracker::Track(const Rect& start, Hit hit, Point from, Point to) {
    const int dx = to.x - from.x;
    const int dy = to.y - from.y;
    Rect r = start;
    if (hit == kMiddle) {
        // kMiddle moves the whole rectangle; its size is kept and no minimum applies.
        return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
    // A corner sets one horizontal and one vertical flag, an edge handle one flag; kNothing sets
    // none, and start comes back unchanged.
    const bool left = hit == kTopLeft || hit == kBottomLeft || hit == kLeft;
    const bool right = hit == kTopRight || hit == kBottomRight || hit == kRight;
    const bool top = hit == kTopLeft || hit == kTopRight || hit == kTop;
    const bool bottom = hit == kBottomLeft || hit == kBottomRight || hit == kBottom;
    // The dragged edge stops at the minimum size instead of turning the rectangle inside out.
    if (left) {
        // Dragging the left handle of {0, 0, 100, 50} right by 95 stops at left = 90, 10 short of
        // the right edge.
        r.left = std::min(r.left + dx, r.right - kMinSize);
    }
    if (right) {
        r.right = std::max(r.right + dx, r.left + kMinSize);
    }
    if (top) {
        r.top = std::min(r.top + dy, r.bottom - kMinSize);
    }
    if (bottom) {
        r.bottom = std::max(r.bottom + dy, r.top + kMinSize);
    }
    return r;
}

void PmEditorModel::SetData(const PmData* data) {
    // A null pointer empties both tables but keeps x, y and the selection index; every later use
    // checks m_selected against the zone count.
    if (!data) {
        m_data.colours.clear();
        m_data.zones.clear();
        return;
    }
    m_data = *data;
}

bool PmEditorModel::SetColourText(int64_t index, std::string_view text) {
    // The table is left untouched when the index is out of range or the text does not parse.
    if (index < 0 || index >= static_cast<int64_t>(m_data.colours.size())) {
        return false;
    }
    std::optional<PmColour> colour = ParseColour(text);
    if (!colour) {
        return false;
    }
    m_data.colours[static_cast<size_t>(index)] = std::move(*colour);
    return true;
}

bool PmEditorModel::SetZoneText(int64_t index, std::string_view text) {
    if (index < 0 || index >= static_cast<int64_t>(m_data.zones.size())) {
        return false;
    }
    std::optional<PmZone> zone = ParseZone(text);
    if (!zone) {
        return false;
    }
    m_data.zones[static_cast<size_t>(index)] = *zone;
    return true;
}

std::string PmEditorModel::ColourText(int64_t index) const {
    // An index outside the table yields an empty string rather than an error.
    if (index < 0 || index >= static_cast<int64_t>(m_data.colours.size())) {
        return {};
    }
    return FormatColour(m_data.colours[static_cast<size_t>(index)]);
}

std::string PmEditorModel::ZoneText(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(m_data.zones.size())) {
        return {};
    }
    return FormatZone(m_data.zones[static_cast<size_t>(index)]);
}

std::string PmEditorModel::SizeText() const {
    return std::to_string(m_data.x) + "," + std::to_string(m_data.y);
}

bool PmEditorModel::SelectionShown() const {
    return m_selected >= 0 && static_cast<size_t>(m_selected) < m_data.zones.size() &&
           m_data.zones[static_cast<size_t>(m_selected)].shown != 0;
}

int PmEditorModel::HitTest(Point p, int width, int height) const {
    // The selected zone is tried first, grown by 3 pixels on each side, so a press just outside
    // its edge still keeps it.
    if (SelectionShown()) {
        Rect r = ZoneToScreen(m_data.zones[static_cast<size_t>(m_selected)], m_data, width, height);
        r = {r.left - 3, r.top - 3, r.right + 3, r.bottom + 3};
        if (Contains(r, p)) {
            return m_selected;
        }
    }
    // Otherwise shown zones are searched from the highest index down, so where zones overlap the
    // one later in the table wins; hidden zones never match.
    for (size_t i = m_data.zones.size(); i-- > 0;) {
        if (m_data.zones[i].shown &&
            Contains(ZoneToScreen(m_data.zones[i], m_data, width, height), p)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void PmEditorModel::SnapTracker(int width, int height) {
    if (SelectionShown()) {
        m_tracker.rect =
            ZoneToScreen(m_data.zones[static_cast<size_t>(m_selected)], m_data, width, height);
    }
}

bool PmEditorModel::Select(int zone, int width, int height) {
    // Reselecting the current zone changes nothing and does not resnap the tracker.
    if (zone == m_selected) {
        return false;
    }
    const int before = m_selected;
    // Any other request drops the selection first; a hidden or out-of-range zone leaves nothing
    // selected, which still counts as a change when something was selected before.
    m_selected = -1;
    if (zone >= 0 && static_cast<size_t>(zone) < m_data.zones.size() &&
        m_data.zones[static_cast<size_t>(zone)].shown) {
        m_selected = zone;
        SnapTracker(width, height);
    }
    return m_selected != before;
}

void PmEditorModel::OnResize(int width, int height) {
    SnapTracker(width, height);
}

bool PmEditorModel::OnCommand(int command, int width, int height) {
    const int64_t zones = static_cast<int64_t>(m_data.zones.size());
    // Commands come in blocks of 100 from kPmCommandShow, kPmCommandSelect and kPmCommandColour,
    // and each block's upper bound keeps 100 zones from running into the next. With 3 zones, 20150
    // matches neither block, gives a negative k and returns false.
    if (command >= kPmCommandShow && command < kPmCommandShow + zones &&
        command < kPmCommandSelect) {
        PmZone& z = m_data.zones[static_cast<size_t>(command - kPmCommandShow)];
        // Toggling always reports a change.
        z.shown = z.shown ? 0 : 1;
        return true;
    }
    if (command >= kPmCommandSelect && command < kPmCommandSelect + zones &&
        command < kPmCommandColour) {
        return Select(command - kPmCommandSelect, width, height);
    }
    const int k = command - kPmCommandColour;
    // Colour commands need a selected zone in range, shown or not.
    if (k < 0 || m_selected < 0 || static_cast<size_t>(m_selected) >= m_data.zones.size()) {
        return false;
    }
    // With an empty table the value is a grey level 0..255, otherwise a table index: Gray(191)
    // arrives as 20491 and stores 191.
    const bool allowed =
        m_data.colours.empty() ? k <= 255 : k < static_cast<int>(m_data.colours.size());
    if (!allowed) {
        return false;
    }
    m_data.zones[static_cast<size_t>(m_selected)].colour = k;
    return true;
}

std::vector<SubMenu> PmEditorModel::Menu(Point p, int width, int height) const {
    std::vector<SubMenu> menu(2);
    menu[0].title = "Show";
    menu[1].title = "Select";
    // Show items are always enabled and checked when shown; Select items are checked for the
    // selection and enabled only for shown zones, matching what Select accepts.
    for (size_t i = 0; i < m_data.zones.size(); ++i) {
        const std::string text = "Zone " + std::to_string(i + 1);
        const bool shown = m_data.zones[i].shown != 0;
        menu[0].items.push_back({text, kPmCommandShow + static_cast<int>(i), shown, true});
        menu[1].items.push_back({text, kPmCommandSelect + static_cast<int>(i),
                                 static_cast<int>(i) == m_selected, shown});
    }
    // The colour submenu appears only when the point hits the selected zone; a hidden selection
    // never matches, as HitTest skips hidden zones.
    if (m_selected < 0 || static_cast<size_t>(m_selected) >= m_data.zones.size() ||
        HitTest(p, width, height) != m_selected) {
        return menu;
    }
    const int colour = m_data.zones[static_cast<size_t>(m_selected)].colour;
    SubMenu& last = menu.emplace_back();
    if (!m_data.colours.empty()) {
        last.title = "Set Color";
        for (size_t k = 0; k < m_data.colours.size(); ++k) {
            last.items.push_back({m_data.colours[k].name, kPmCommandColour + static_cast<int>(k),
                                  colour == static_cast<int>(k), true});
        }
    } else {
        // Without a table only the five kPmGreyLevels are offered, though OnCommand accepts any
        // grey level up to 255.
        last.title = "Gray Level";
        for (int g : kPmGreyLevels) {
            last.items.push_back(
                {"Gray(" + std::to_string(g) + ")", kPmCommandColour + g, colour == g, true});
        }
    }
    return menu;
}

ZoneTracker::Hit PmEditorModel::TrackerHit(Point p) const {
    return SelectionShown() ? m_tracker.HitTest(p) : ZoneTracker::kNothing;
}

bool PmEditorModel::LeftDown(Point p, int width, int height) {
    const int zone = HitTest(p, width, height);
    if (zone < 0) {
        return false;
    }
    Select(zone, width, height);
    // Select returns false for the zone already selected, so success is judged by SelectionShown
    // instead.
    if (!SelectionShown()) {
        return false;
    }
    m_saved = m_tracker.rect;
    m_from = p;
    m_to = p;
    // Right after Select the tracker rectangle is the zone's own, so a hit inside it gives
    // kMiddle; kNothing can come from the 3-pixel margin HitTest allows around the selected zone
    // off its handles, and such a press starts a rubber band.
    m_hit = m_tracker.HitTest(p);
    m_rubberBand = m_hit == ZoneTracker::kNothing;
    return !m_rubberBand;
}

void PmEditorModel::MouseMove(Point p) {
    m_to = p;
    if (m_hit != ZoneTracker::kNothing) {
        // Each move is recomputed from m_saved and m_from, so error does not build up over many
        // moves; m_to is kept for the rubber band either way.
        m_tracker.rect = ZoneTracker::Track(m_saved, m_hit, m_from, p);
    }
}

bool PmEditorModel::LeftUp(Point p, int width, int height) {
    // A release with no press in progress is ignored.
    if (m_hit == ZoneTracker::kNothing && !m_rubberBand) {
        return false;
    }
    bool stored = false;
    if (m_hit != ZoneTracker::kNothing && SelectionShown()) {
        // The release point, not the last move, decides the final rectangle.
        const Rect moved = ZoneTracker::Track(m_saved, m_hit, m_from, p);
        if (moved != m_saved) {
            PmZone& zone = m_data.zones[static_cast<size_t>(m_selected)];
            // ScreenToZone fails when the rectangle has nothing inside the client area; the zone
            // then stays as it was.
            if (std::optional<PmZone> back = ScreenToZone(moved, zone, m_data, width, height)) {
                zone = *back;
                // Resnapping shows the truncated coordinates actually stored rather than the
                // dragged pixels.
                SnapTracker(width, height);
                stored = true;
            }
        }
    }
    // An unmoved drag, a refused one or a rubber band puts the tracker back where the press found
    // it.
    if (!stored) {
        m_tracker.rect = m_saved;
    }
    // Both flags are cleared so Tracking() and RubberBand() report idle until the next LeftDown.
    m_hit = ZoneTracker::kNothing;
    m_rubberBand = false;
    return stored;
}

}  // namespace control
