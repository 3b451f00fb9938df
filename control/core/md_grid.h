#pragma once
// The motion-detection grid: cells the user switches on and off over the live picture, the
// centred cell layout in the editor's client area, the click and drag toggles, and the texts a
// page script reads and writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/core/render_view_state.h"

namespace control {

inline constexpr uint32_t kMdKeyColour = 0xFF00FF;  // painted where no cell is set
inline constexpr uint32_t kMdDragColour = 0x7D7D7D;
inline constexpr uint32_t kMdGridColour = 0x008000;
inline constexpr uint32_t kMdCellColour = 0xFFFFFF;
// A grid finer than a pixel per cell on any screen is of no use; a bound keeps a script's
// numbers from allocating gigabytes.
inline constexpr int64_t kMdMaxCells = 1 << 20;

struct MdGrid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> cells;  // row by row, 0 off, 1 on

    bool Empty() const { return cells.empty() || columns == 0 || rows == 0; }
};

// Colours are 0x00BBGGRR as the script side packs them.
inline constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return r | (uint32_t{g} << 8) | (uint32_t{b} << 16);
}

// Sizes at or below 0, or more cells than kMdMaxCells, are refused.
std::optional<MdGrid> MakeMdGrid(int64_t columns, int64_t rows);

// The grid centred in a width x height client area; cells of size 0 when the area is narrower
// (or lower) than the grid.
struct MdLayout {
    int cellWidth = 0;
    int cellHeight = 0;
    int x0 = 0;
    int y0 = 0;
    int columns = 0;
    int rows = 0;

    static MdLayout For(const MdGrid& grid, int width, int height);
    bool Usable() const { return cellWidth > 0 && cellHeight > 0 && columns > 0 && rows > 0; }
    Rect Cell(int row, int column) const;
    // Cell index (row * columns + column) holding the point; nullopt in the gaps and outside.
    std::optional<size_t> CellAt(Point p) const;
};

Rect NormalRect(Point a, Point b);
Rect UnionRect(const Rect& a, const Rect& b);
bool Intersects(const Rect& a, const Rect& b);

// The editor's state: the grid, the cell colour and the drag in progress.
class MdEditorModel {
public:
    const MdGrid& Grid() const { return m_grid; }
    uint32_t CellColour() const { return m_cellColour; }

    // The window's script operations.
    bool SetSize(int64_t columns, int64_t rows);  // false: refused, the grid is unchanged
    void SetGrid(const MdGrid& grid) { m_grid = grid.Empty() ? MdGrid{} : grid; }
    void SetAll(int value);
    bool SetColourText(std::string_view text);  // "%d,%d,%d"; each component's low byte
    bool SetRowText(int64_t row, std::string_view text);
    std::string RowText(int64_t row) const;  // empty outside the grid
    std::string SizeText() const;            // "columns,rows", empty without a grid

    // Mouse, in client coordinates of a width x height area. Each returns the area to repaint
    // (empty: nothing).
    Rect LeftDown(Point p);
    Rect MouseMove(Point p);
    Rect LeftUp(Point p, int width, int height);

    bool Dragging() const { return m_dragging; }
    bool Moved() const { return m_moved; }
    Point DragStart() const { return m_dragStart; }
    Point DragEnd() const { return m_dragEnd; }

private:
    void Toggle(size_t index) { m_grid.cells[index] = m_grid.cells[index] ? 0 : 1; }

    MdGrid m_grid;
    uint32_t m_cellColour = kMdCellColour;
    bool m_dragging = false;
    bool m_moved = false;
    Point m_dragStart;
    Point m_dragEnd;
};

}  // namespace control
