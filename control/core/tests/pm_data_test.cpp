// The privacy-mask zones: fresh layout, mapping both ways, hit tests, the menu, the tracker and
// the script's texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "control/core/pm_data.h"

namespace control {
namespace {

// Fresh zones are hidden, have colour 0 and are 32 by 32. They are placed four to a row at steps
// of X/4 and Y/4, so zone 5 is row 1, column 1, at 160,120 to 192,152. Texts read visibility,
// left, top, right, bottom, colour.
TEST(PmDataTest, FreshZonesAreLaidOutFourARow) {
    PmEditorModel model;
    std::optional<PmData> data = MakePmData(640, 480, 0, 8);
    ASSERT_TRUE(data);
    model.SetData(&*data);
    const char* expected[] = {"0,0,0,32,32,0",       "0,160,0,192,32,0",   "0,320,0,352,32,0",
                              "0,480,0,512,32,0",    "0,0,120,32,152,0",   "0,160,120,192,152,0",
                              "0,320,120,352,152,0", "0,480,120,512,152,0"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(model.ZoneText(i), expected[i]);
    }
    EXPECT_EQ(model.SizeText(), "640,480");
    // Indexes outside 0..7 read as empty text rather than failing.
    EXPECT_EQ(model.ZoneText(8), "");
    EXPECT_EQ(model.ZoneText(-1), "");
    // Two colours and no zones; every fresh colour entry reads 0,0,0,Black.
    data = MakePmData(4, 4, 2, 0);
    model.SetData(&*data);
    EXPECT_EQ(model.ColourText(1), "0,0,0,Black");
}

// Both sizes must be positive and fit a signed 32-bit int, colours run 0..256 and zones 0..100. A
// zone count is also refused when a fresh zone would not fit: with Y of 2147483647 the row step is
// 536870911, so zone 16 sits at top 2147483644 and its bottom, 32 lower, passes INT32_MAX.
TEST(PmDataTest, SizesAndCountsThatCannotBeStoredAreRefused) {
    struct Case {
        int64_t x, y, colours, zones;
        bool made;
    };
    const Case cases[] = {
        {640, 480, 0, 0, true},
        {640, 480, 256, 100, true},
        {0, 480, 0, 1, false},
        {640, 0, 0, 1, false},
        {-640, 480, 0, 1, false},
        {640, 480, -1, 1, false},
        {640, 480, 1, -1, false},
        {640, 480, 257, 1, false},
        {640, 480, 0, 101, false},  // zone 101's menu commands would reach the next block
        {1LL << 31, 480, 0, 1, false},
        {2147483647, 2147483647, 0, 16, true},
        {2147483647, 2147483647, 0, 17, false},  // the fifth row's bottom passes 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakePmData(c.x, c.y, c.colours, c.zones).has_value(), c.made)
            << c.x << " " << c.y << " " << c.colours << " " << c.zones;
    }
}

// ZoneToScreen scales by width/X and height/Y and truncates. For example, 160*704/640 is 176, and
// 192*704/640 is 211.2, so 211; 479*240/480 is 239.5, so 239. A zero client width gives an empty
// rect.
TEST(PmDataTest, MappingTruncatesBothWaysWithoutOverflow) {
    PmData data = *MakePmData(640, 480, 0, 0);
    struct Case {
        PmZone zone;
        int width, height;
        Rect screen;
    };
    const Case cases[] = {
        {{1, 160, 120, 192, 152, 0}, 704, 528, {176, 132, 211, 167}},
        {{1, 1, 1, 639, 479, 0}, 352, 240, {0, 0, 351, 239}},
        // Script values far outside the space: 64-bit products, clamped to the screen's ints.
        {{1, 2147483647, -2147483647 - 1, 0, 0, 0}, 1408, 960, {2147483647, -2147483647 - 1, 0, 0}},
        {{1, 10, 10, 20, 20, 0}, 0, 528, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZoneToScreen(c.zone, data, c.width, c.height), c.screen) << c.width;
    }
    // Back from the screen of a 704-wide editor: x * 640 / 704, truncated.
    std::optional<PmZone> back =
        ScreenToZone({100, 50, 150, 90}, PmZone{1, 0, 0, 0, 0, 7}, data, 704, 528);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (PmZone{1, 90, 45, 136, 81, 7}));
    // Cut to the client area; nothing left, or no client area, stores nothing.
    back = ScreenToZone({-50, -10, 30, 600}, PmZone{}, data, 704, 528);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (PmZone{0, 0, 0, 27, 480, 0}));
    EXPECT_FALSE(ScreenToZone({710, 0, 800, 10}, PmZone{}, data, 704, 528));
    EXPECT_FALSE(ScreenToZone({0, 0, 10, 10}, PmZone{}, data, 0, 0));
    PmData flat;  // X and Y of 0: nothing to divide by
    EXPECT_TRUE(ZoneToScreen({1, 1, 1, 2, 2, 0}, flat, 100, 100).Empty());
    EXPECT_FALSE(ScreenToZone({0, 0, 10, 10}, PmZone{}, flat, 100, 100));
}

// With a 100 by 100 client over X and Y of 100, screen and zone coordinates are the same. The
// selected zone is tested first with a grown edge, so 52,52 hits zone 0 ending at 50 and 27,27
// hits zone 1 starting at 30, while 53 misses. Otherwise the highest visible index holding the
// point wins, so 40,40 goes to zone 1.
TEST(PmDataTest, HitTestPrefersTheSelectedZoneThenTheHighestIndex) {
    PmData data = *MakePmData(100, 100, 0, 3);
    data.zones[0] = {1, 10, 10, 50, 50, 0};
    data.zones[1] = {1, 30, 30, 70, 70, 0};
    data.zones[2] = {0, 0, 0, 100, 100, 0};  // hidden: never hit
    struct Case {
        int selected;
        Point p;
        int hit;
    };
    const Case cases[] = {
        {-1, {40, 40}, 1}, {-1, {15, 15}, 0}, {-1, {80, 80}, -1}, {0, {40, 40}, 0},
        {0, {52, 52}, 0},  // within 3 pixels of the selected zone
        {0, {53, 20}, -1}, {1, {40, 40}, 1},  {1, {27, 27}, 1},   {-1, {27, 27}, 0},
    };
    for (const Case& c : cases) {
        PmEditorModel model;
        model.SetData(&data);
        model.Select(c.selected, 100, 100);
        EXPECT_EQ(model.HitTest(c.p, 100, 100), c.hit)
            << "selected " << c.selected << " at " << c.p.x << "," << c.p.y;
    }
}

std::string Repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A colour text is red, green, blue and a name. Leading spaces are skipped, the name stops at the
// first space, and each component wraps modulo 256 (300 to 44, -1 to 255, 256 to 0). A missing
// name, or a 64-character one, is refused.
TEST(PmDataTest, TextsRoundTripAndBadOnesChangeNothing) {
    PmData data = *MakePmData(640, 480, 2, 2);
    PmEditorModel model;
    model.SetData(&data);
    struct Case {
        int64_t index;
        std::string text;
        bool taken;
        const char* after;
    };
    const Case colours[] = {
        {0, "255,0,0,Red", true, "255,0,0,Red"},
        {1, " 1, 2, 3, Deep-Blue rest", true, "1,2,3,Deep-Blue"},
        {0, "300,-1,256,Wrap", true, "44,255,0,Wrap"},
        {0, "1,2,3", false, "0,0,0,Black"},
        {0, "1,2,3,", false, "0,0,0,Black"},
        {0, "1,2,3," + std::string(63, 'n'), true, nullptr},
        {0, "1,2,3," + std::string(64, 'n'), false, "0,0,0,Black"},
        // 63 characters of two bytes each are within the limit.
        {0, "1,2,3," + Repeat("\xC3\xA9", 63), true, nullptr},
        // Bytes that are not UTF-8 are no name: stray continuation bytes (which no character
        // count sees), a cut sequence, an overlong form, a surrogate.
        {0, "1,2,3,A" + std::string(293, '\xB7'), false, "0,0,0,Black"},
        {0, "1,2,3,\xB7", false, "0,0,0,Black"},
        {0, "1,2,3,ab\xC3", false, "0,0,0,Black"},
        {0, "1,2,3,\xC0\xAF", false, "0,0,0,Black"},
        {0, "1,2,3,\xED\xA0\x80", false, "0,0,0,Black"},
        {0, "1,2,3,\xF4\x90\x80\x80", false, "0,0,0,Black"},
        {0, "1,2,3,\xF0\x9F\x98\x80\xE2\x82\xAC", true, nullptr},
        {2, "1,2,3,Past", false, ""},
        {-1, "1,2,3,Before", false, ""},
    };
    for (const Case& c : colours) {
        // Every case starts from SetData again. A refused text reads back as the fresh entry even
        // after earlier cases were taken, so each case sees the table as made.
        model.SetData(&data);
        EXPECT_EQ(model.SetColourText(c.index, c.text), c.taken) << c.text;
        // A nullptr after means the text must read back exactly as given.
        EXPECT_EQ(model.ColourText(c.index), c.after ? std::string(c.after) : c.text) << c.text;
    }
    // Zone texts need all six fields, each within a signed 32-bit int: negatives and 2147483647
    // are kept, while 2147483648 and a five-field text are refused. Any index outside 0..1,
    // including INT32_MIN, fails, and the zone count stays 2.
    const Case zones[] = {
        {1, "1,10,20,30,40,2", true, "1,10,20,30,40,2"},
        {0, "1,-5,20,2147483647,40,-3", true, "1,-5,20,2147483647,40,-3"},
        {0, "1,10,20,30,40", false, "0,0,0,32,32,0"},
        {0, "1,10,20,30,40,2147483648", false, "0,0,0,32,32,0"},
        {2, "1,10,20,30,40,2", false, ""},
        {-1, "1,10,20,30,40,2", false, ""},
        {-2147483648LL, "1,10,20,30,40,2", false, ""},
    };
    for (const Case& c : zones) {
        model.SetData(&data);
        EXPECT_EQ(model.SetZoneText(c.index, c.text), c.taken) << c.text;
        EXPECT_EQ(model.ZoneText(c.index), c.after) << c.text;
        EXPECT_EQ(model.Data().zones.size(), 2u);
    }
}

// A colour inside the table fills with that entry and is labelled by its name. Any other value, or
// any value with no table, is a grey level taken from the low byte: -1 gives 255 and 0x1C0 gives
// 192. The label number is the zone index plus one.
TEST(PmDataTest, LabelsAndFillsNeverReadPastTheTable) {
    PmData data = *MakePmData(640, 480, 2, 1);
    data.colours[1] = {10, 20, 30, "Navy"};
    struct Case {
        bool table;
        int32_t colour;
        uint32_t fill;
        const char* label;
    };
    const Case cases[] = {
        {true, 1, Rgb(10, 20, 30), "#1 [Color(Navy)]"},
        {true, 0, 0, "#1 [Color(Black)]"},
        {true, 2, Rgb(2, 2, 2), "#1 [Gray(2)]"},
        {true, -1, Rgb(255, 255, 255), "#1 [Gray(255)]"},
        {false, 127, Rgb(127, 127, 127), "#1 [Gray(127)]"},
        {false, 0x1C0, Rgb(0xC0, 0xC0, 0xC0), "#1 [Gray(192)]"},
    };
    for (const Case& c : cases) {
        PmData d = data;
        if (!c.table) {
            d.colours.clear();
        }
        d.zones[0].colour = c.colour;
        EXPECT_EQ(ZoneFill(d.zones[0], d), c.fill) << c.colour;
        EXPECT_EQ(ZoneLabel(d, 0), c.label);
    }
}

std::vector<std::string> Titles(const std::vector<SubMenu>& menu) {
    std::vector<std::string> titles;
    for (const SubMenu& m : menu) {
        titles.push_back(m.title);
    }
    return titles;
}

// Command ids are 20100 plus the zone for Show, 20200 plus the zone for Select, and 20300 plus the
// grey level or table index for a colour. Zone 1 is hidden, so its Show item is unchecked and its
// Select item disabled. The item matching the selected zone's colour, here 127, is checked.
TEST(PmDataTest, MenuOffersGreyLevelsOrTheTableAndDisablesHiddenZones) {
    PmData data = *MakePmData(100, 100, 0, 3);
    data.zones[0] = {1, 0, 0, 40, 40, 127};
    data.zones[1] = {0, 50, 50, 90, 90, 0};
    data.zones[2] = {1, 50, 0, 90, 40, 0};
    PmEditorModel model;
    model.SetData(&data);
    EXPECT_EQ(Titles(model.Menu({10, 10}, 100, 100)), (std::vector<std::string>{"Show", "Select"}));

    ASSERT_TRUE(model.Select(0, 100, 100));
    std::vector<SubMenu> menu = model.Menu({10, 10}, 100, 100);
    ASSERT_EQ(Titles(menu), (std::vector<std::string>{"Show", "Select", "Gray Level"}));
    EXPECT_EQ(menu[0].items[1], (MenuItem{"Zone 2", 20101, false, true}));
    EXPECT_EQ(menu[1].items[0], (MenuItem{"Zone 1", 20200, true, true}));
    EXPECT_EQ(menu[1].items[1], (MenuItem{"Zone 2", 20201, false, false}));
    const MenuItem grey[] = {{"Gray(0)", 20300, false, true},
                             {"Gray(63)", 20363, false, true},
                             {"Gray(127)", 20427, true, true},
                             {"Gray(191)", 20491, false, true},
                             {"Gray(255)", 20555, false, true}};
    EXPECT_EQ(menu[2].items, std::vector<MenuItem>(std::begin(grey), std::end(grey)));
    // Off the selected zone: no colour choice.
    EXPECT_EQ(model.Menu({60, 10}, 100, 100).size(), 2u);

    // With a table, the colour submenu lists its entries by name in order, and the zone's colour 2
    // checks Blue.
    data.colours = {{255, 0, 0, "Red"}, {0, 255, 0, "Green"}, {0, 0, 255, "Blue"}};
    data.zones[0].colour = 2;
    model.SetData(&data);
    menu = model.Menu({10, 10}, 100, 100);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[2].title, "Set Color");
    const MenuItem table[] = {
        {"Red", 20300, false, true}, {"Green", 20301, false, true}, {"Blue", 20302, true, true}};
    EXPECT_EQ(menu[2].items, std::vector<MenuItem>(std::begin(table), std::end(table)));
}

// On a fresh table every zone is hidden, so selecting zone 1 fails until its Show command runs.
// Colour commands need a selection, and 20302 and 20102 are one past the two colours and the two
// zones.
TEST(PmDataTest, CommandsShowSelectAndColourTheSelectedZone) {
    PmData data = *MakePmData(100, 100, 2, 2);
    PmEditorModel model;
    model.SetData(&data);
    EXPECT_FALSE(model.OnCommand(20201, 100, 100));  // hidden: cannot be selected
    EXPECT_EQ(model.Selected(), -1);
    EXPECT_FALSE(model.OnCommand(20301, 100, 100));  // no selection
    EXPECT_TRUE(model.OnCommand(20101, 100, 100));
    EXPECT_TRUE(model.OnCommand(20201, 100, 100));
    EXPECT_EQ(model.Selected(), 1);
    // The tracker takes zone 1's fresh place, X/4 = 25 across, unscaled on a 100 by 100 client.
    EXPECT_EQ(model.Tracker().rect, (Rect{25, 0, 57, 32}));
    EXPECT_TRUE(model.OnCommand(20301, 100, 100));
    EXPECT_FALSE(model.OnCommand(20302, 100, 100));  // past the table
    EXPECT_FALSE(model.OnCommand(20102, 100, 100));  // past the zones
    EXPECT_EQ(model.ZoneText(1), "1,25,0,57,32,1");
    // Hiding the selected zone keeps the selection.
    EXPECT_TRUE(model.OnCommand(20101, 100, 100));
    EXPECT_EQ(model.Selected(), 1);
    EXPECT_FALSE(model.SelectionShown());

    model.SetData(nullptr);
    EXPECT_TRUE(model.OnCommand(20555, 100, 100) == false);
    // With no table the colour commands are grey levels, so 20555 sets 255 and 20556 is past the
    // last level.
    data.colours.clear();
    model.SetData(&data);
    EXPECT_TRUE(model.OnCommand(20555, 100, 100));
    EXPECT_EQ(model.ZoneText(1), "0,25,0,57,32,255");
    EXPECT_FALSE(model.OnCommand(20556, 100, 100));
}

// The zone maps to 176,132,352,264 on a 704 by 528 client. Moves and resizes are stored in zone
// coordinates and the tracker is drawn again from them. A move of 13,7 is 11.8,6.4 in zone units,
// kept as 11,6, so the zone goes to 171,126 and the tracker to 188,138. Pressing 2 pixels past the
// corner and dragging by 46,34 takes the right edge to 398, stored as 361.
TEST(PmDataTest, TrackerMovesAndResizesAndSnapsToStorableCoordinates) {
    PmData data = *MakePmData(640, 480, 0, 1);
    data.zones[0] = {1, 160, 120, 320, 240, 0};
    struct Case {
        const char* name;
        Point down, up;
        const char* zone;
        Rect tracker;
    };
    // 704 x 528 editor: screen 176,132,352,264.
    const Case cases[] = {
        {"move", {200, 200}, {213, 207}, "1,171,126,331,246,0", {188, 138, 364, 270}},
        {"bottom-right handle",
         {354, 266},
         {400, 300},
         "1,160,120,361,270,0",
         {176, 132, 397, 297}},
        {"left handle to below the minimum",
         {173, 198},
         {400, 198},
         "1,310,120,320,240,0",
         {341, 132, 352, 264}},
        {"moved past the top left: cut", {200, 200}, {0, 0}, "1,0,0,138,58,0", {0, 0, 151, 63}},
        {"moved right out of the area",
         {200, 200},
         {900, 200},
         "1,160,120,320,240,0",
         {176, 132, 352, 264}},
        {"click without a move",
         {200, 200},
         {200, 200},
         "1,160,120,320,240,0",
         {176, 132, 352, 264}},
        {"rubber band from the grown edge",
         {174, 150},
         {100, 100},
         "1,160,120,320,240,0",
         {176, 132, 352, 264}},
    };
    // Dragging the left handle past the right edge stops at 310, leaving 10 zone units. A move up
    // and left past 0,0 cuts the rect rather than shifting it, so 152,64 is stored as 138,58. A
    // move that leaves the client area entirely, a click without movement, and a rubber band begun
    // in the grown edge all leave the zone as it was.
    for (const Case& c : cases) {
        PmEditorModel model;
        model.SetData(&data);
        model.Select(0, 704, 528);
        model.LeftDown(c.down, 704, 528);
        EXPECT_EQ(model.Selected(), 0) << c.name;
        model.MouseMove(c.up);
        EXPECT_TRUE(model.Tracking() || model.RubberBand()) << c.name;
        model.LeftUp(c.up, 704, 528);
        EXPECT_EQ(model.ZoneText(0), c.zone) << c.name;
        EXPECT_EQ(model.Tracker().rect, c.tracker) << c.name;
        EXPECT_FALSE(model.Tracking() || model.RubberBand()) << c.name;
    }
}

}  // namespace
}  // namespace control
