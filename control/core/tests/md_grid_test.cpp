// The motion-detection grid: sizes, the script's texts, the centred layout and the toggles.
#include <gtest/gtest.h>

#include <string>

#include "control/core/md_grid.h"

namespace control {
namespace {

// SetSize refuses a column or row count at or below zero, and any product over 2^20 cells. A
// refusal keeps the earlier grid, and after every attempt the cell count equals columns times
// rows.
TEST(MdGridTest, SizesAtOrBelowZeroOrTooManyCellsAreRefusedAndKeepTheGrid) {
    struct Case {
        int64_t columns, rows;
        bool made;
    };
    // (1 << 20) x 1 is the largest size accepted, and one cell more is refused. 4294967297 is 2^32
    // + 1 columns, which must be refused rather than read as 1 after a cut to 32 bits.
    const Case cases[] = {{22, 18, true},          {1, 1, true},
                          {0, 5, false},           {5, 0, false},
                          {-1, 5, false},          {5, -3, false},
                          {65536, 65536, false},  // 2^32 cells: wraps to 0 in 32 bits
                          {1 << 20, 1, true},      {(1 << 20) + 1, 1, false},
                          {4294967297LL, 1, false}};
    for (const Case& c : cases) {
        MdEditorModel model;
        // Every case starts from a 2 x 3 grid, so a refusal shows as the size text staying "2,3".
        ASSERT_TRUE(model.SetSize(2, 3));
        EXPECT_EQ(model.SetSize(c.columns, c.rows), c.made) << c.columns << "x" << c.rows;
        const std::string expected =
            c.made ? std::to_string(c.columns) + "," + std::to_string(c.rows) : "2,3";
        EXPECT_EQ(model.SizeText(), expected);
        EXPECT_EQ(model.Grid().cells.size(), model.Grid().columns * size_t{model.Grid().rows});
    }
}

// SizeText reads "columns,rows" and RowText gives one '0' or '1' per column. Both are empty before
// a grid exists.
TEST(MdGridTest, ScriptTextsReadAndWriteRows) {
    MdEditorModel model;
    EXPECT_EQ(model.SizeText(), "");
    EXPECT_EQ(model.RowText(0), "");
    ASSERT_TRUE(model.SetSize(22, 18));
    EXPECT_EQ(model.SizeText(), "22,18");
    EXPECT_EQ(model.RowText(0), std::string(22, '0'));

    // Only the first cell of row 1 changes; others keep their values.
    ASSERT_TRUE(model.SetRowText(1, "0110"));
    // SetRowText writes only as many cells as the text has characters. "1" after "0110" sets cell
    // 0 and keeps cells 1 to 3, giving "1110".
    ASSERT_TRUE(model.SetRowText(1, "1"));
    EXPECT_EQ(model.RowText(1), "1110" + std::string(18, '0'));
    EXPECT_EQ(model.RowText(0), std::string(22, '0'));
    // Any character but '0' sets; characters past the columns are ignored.
    ASSERT_TRUE(model.SetRowText(17, "x0 " + std::string(40, '1')));
    EXPECT_EQ(model.RowText(17), "101" + std::string(19, '1'));

    // A negative row, one past the last row and a huge row all refuse the write and read as "".
    for (int64_t row : {-1LL, 18LL, 1LL << 40}) {
        EXPECT_FALSE(model.SetRowText(row, "1111")) << row;
        EXPECT_EQ(model.RowText(row), "") << row;
    }
    // Any non-zero value sets every cell.
    model.SetAll(5);
    for (int r = 0; r < 18; ++r) {
        EXPECT_EQ(model.RowText(r), std::string(22, '1'));
    }
    model.SetAll(0);
    EXPECT_EQ(model.RowText(5), std::string(22, '0'));
}

// SetColourText reads three comma-separated integers, skipping leading spaces and ignoring
// anything after the third. It keeps each number's low byte and packs them from the least
// significant byte up. A refused text leaves kMdCellColour.
TEST(MdGridTest, ColourTextTakesThreeNumbersAndTheirLowBytes) {
    struct Case {
        const char* text;
        bool taken;
        uint32_t colour;
    };
    // 256 keeps 0x00 and both -1 and 511 keep 0xFF, so "256,-1,511" packs to 0xFFFF00, and "1,2,3"
    // packs to 0x030201. A number too large to read refuses the whole text.
    const Case cases[] = {
        {"255,0,0", true, 0x0000FF},
        {"1,2,3", true, 0x030201},
        {" 10, 20, 30 trailing", true, 0x1E140A},
        {"256,-1,511", true, 0xFFFF00},
        {"1,2", false, 0},
        {"", false, 0},
        {"a,b,c", false, 0},
        {"1;2;3", false, 0},
        {"99999999999,1,1", false, 0},
    };
    for (const Case& c : cases) {
        MdEditorModel model;
        EXPECT_EQ(model.SetColourText(c.text), c.taken) << c.text;
        EXPECT_EQ(model.CellColour(), c.taken ? c.colour : kMdCellColour) << c.text;
    }
}

TEST(MdGridTest, LayoutCentresTheGridAndFindsCells) {
    MdGrid grid = *MakeMdGrid(22, 18);
    // Cell sizes are whole divisions: 704 / 22 = 32 and 480 / 18 = 26. The leftover is split so
    // that half goes above and to the left.
    const MdLayout l = MdLayout::For(grid, 704, 480);
    EXPECT_EQ(l.cellWidth, 32);
    EXPECT_EQ(l.cellHeight, 26);
    EXPECT_EQ(l.x0, 0);
    EXPECT_EQ(l.y0, 6);  // 480 - 18 * 26 = 12, half above
    struct Case {
        Point p;
        std::optional<size_t> cell;
    };
    // CellAt returns row * columns + column. (703, 473) is column 703 / 32 = 21 and row (473 - 6)
    // / 26 = 17, so 17 * 22 + 21 = 395, the last cell. y 474 gives (474 - 6) / 26 = 18, one row
    // past the grid.
    const Case cases[] = {{{0, 6}, 0},
                          {{31, 31}, 0},
                          {{32, 6}, 1},
                          {{703, 473}, 22 * 18 - 1},
                          {{5, 5}, std::nullopt},
                          {{5, 474}, std::nullopt},
                          {{704, 10}, std::nullopt},
                          {{-1, 10}, std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(l.CellAt(c.p), c.cell) << c.p.x << "," << c.p.y;
    }
    // Narrower than the columns: cells of width 0, nothing hit and no division by zero.
    EXPECT_EQ(MdLayout::For(grid, 21, 480).CellAt({0, 10}), std::nullopt);
    EXPECT_EQ(MdLayout::For(grid, 704, 17).CellAt({10, 0}), std::nullopt);
}

// One mouse stroke: a press at down, an optional move to up, then a release at up.
struct Stroke {
    Point down, up;
    bool moved;
};

// 4 x 2 grid in a 100 x 50 area: cells 25 x 25, no gap.
std::string AfterStrokes(std::initializer_list<Stroke> strokes, int width = 100, int height = 50) {
    // Each call builds a fresh 4 x 2 model, plays the strokes and returns both rows joined by "/".
    // No stroke may leave a drag open after its release.
    MdEditorModel model;
    model.SetSize(4, 2);
    for (const Stroke& s : strokes) {
        model.LeftDown(s.down);
        if (s.moved) {
            model.MouseMove(s.up);
        }
        // Only the release is given the area size, so the cells to toggle are found from it there.
        model.LeftUp(s.up, width, height);
        EXPECT_FALSE(model.Dragging());
    }
    return model.RowText(0) + "/" + model.RowText(1);
}

TEST(MdGridTest, ClicksAndDragsToggleCells) {
    struct Case {
        const char* name;
        std::initializer_list<Stroke> strokes;
        const char* rows;
    };
    // A drag toggles every cell its rectangle touches, both ends included. Going from (5, 5) to
    // (25, 25) reaches the first pixel of cell 1 in row 0 and of cells 0 and 1 in row 1, while
    // (24, 24) stays in cell 0. In "drag back", the second stroke covers cells 0 to 2, turning 0
    // and 1 off and 2 on.
    const Case cases[] = {
        {"click", {{{30, 30}, {30, 30}, false}}, "0000/0100"},
        {"click twice", {{{30, 30}, {30, 30}, false}, {{30, 30}, {30, 30}, false}}, "0000/0000"},
        {"drag over two", {{{5, 5}, {30, 5}, true}}, "1100/0000"},
        // Touching the next cells by their first pixel toggles them too.
        {"one pixel over", {{{5, 5}, {25, 25}, true}}, "1100/1100"},
        {"up to the edge", {{{5, 5}, {24, 24}, true}}, "1000/0000"},
        {"drag back over set cells turns them off",
         {{{5, 5}, {30, 5}, true}, {{60, 5}, {5, 5}, true}},
         "0010/0000"},
        {"reverse drag", {{{99, 49}, {60, 30}, true}}, "0000/0011"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AfterStrokes(c.strokes), c.rows) << c.name;
    }
    // A click in the gap of a centred grid (110 wide: cells of 27, one column either side)
    // toggles nothing.
    EXPECT_EQ(AfterStrokes({{{0, 10}, {0, 10}, false}}, 110, 50), "0000/0000");
    EXPECT_EQ(AfterStrokes({{{109, 10}, {109, 10}, false}}, 110, 50), "0000/0000");
    EXPECT_EQ(AfterStrokes({{{1, 10}, {1, 10}, false}}, 110, 50), "1000/0000");
    // Cells of size 0: neither clicks nor drags toggle anything.
    EXPECT_EQ(AfterStrokes({{{1, 1}, {1, 1}, false}, {{0, 0}, {3, 1}, true}}, 3, 50), "0000/0000");
}

// MouseMove returns the area to repaint: the union of the old and new drag rectangles, with right
// and bottom one past the last pixel. Moving to (40, 20) gives {10, 10, 41, 21}. Then moving to
// (20, 30) joins that with (10, 10)-(20, 30), giving {10, 10, 41, 31}.
TEST(MdGridTest, MoveRepaintsTheOldAndNewDragRectangles) {
    MdEditorModel model;
    // Without a grid, LeftDown starts no drag and returns an empty rectangle.
    EXPECT_TRUE(model.LeftDown({5, 5}).Empty());
    EXPECT_FALSE(model.Dragging());  // no grid: the mouse is ignored
    model.SetSize(4, 2);
    model.LeftDown({10, 10});
    EXPECT_EQ(model.MouseMove({40, 20}), (Rect{10, 10, 41, 21}));
    EXPECT_EQ(model.MouseMove({20, 30}), (Rect{10, 10, 41, 31}));
    EXPECT_TRUE(model.Moved());
    EXPECT_EQ(model.DragEnd(), (Point{20, 30}));
    model.LeftUp({20, 30}, 100, 50);
    // The release clears both drag points back to Point{}.
    EXPECT_EQ(model.DragStart(), Point{});
    EXPECT_EQ(model.DragEnd(), Point{});
}

}  // namespace
}  // namespace control
