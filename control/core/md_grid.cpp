/*
 * Holds a motion-detection grid and its editor. MakeMdGrid checks the sizes and makes zeroed cells
 * in row-major order. MdLayout fits whole pixel cells into a drawing area and centres the
 * leftover. MdEditorModel changes cells through text calls and a mouse drag: LeftDown starts the
 * drag, MouseMove returns the area to repaint for the rubber band, and LeftUp toggles the cells
 * and ends the drag.
 */
#include "control/core/md_grid.h"

#include <algorithm>
#include <array>

#include "control/core/editor_text.h"

namespace control {

std::optional<MdGrid> MakeMdGrid(int64_t columns, int64_t rows) {
    // Each side is checked alone before the product, so the int64 multiplication cannot overflow.
    if (columns <= 0 || rows <= 0 || columns > kMdMaxCells || rows > kMdMaxCells ||
        columns * rows > kMdMaxCells) {
        return std::nullopt;
    }
    MdGrid grid;
    grid.columns = static_cast<uint32_t>(columns);
    grid.rows = static_cast<uint32_t>(rows);
    grid.cells.assign(static_cast<size_t>(columns * rows), 0);
    return grid;
}

MdLayout MdLayout::For(const MdGrid& grid, int width, int height) {
    MdLayout l;
    if (grid.Empty() || width <= 0 || height <= 0) {
        return l;
    }
    l.columns = static_cast<int>(grid.columns);
    l.rows = static_cast<int>(grid.rows);
    // Integer cells leave a remainder: 100 pixels over 6 columns gives cells of 16, 4 pixels left
    // over and x0 = 2.
    l.cellWidth = width / l.columns;
    l.cellHeight = height / l.rows;
    l.x0 = (width - l.columns * l.cellWidth) / 2;
    l.y0 = (height - l.rows * l.cellHeight) / 2;
    return l;
}

Rect MdLayout::Cell(int row, int column) const {
    // Right and bottom lie one past the cell, where the next cell begins.
    return {x0 + column * cellWidth, y0 + row * cellHeight, x0 + (column + 1) * cellWidth,
            y0 + (row + 1) * cellHeight};
}

std::optional<size_t> MdLayout::CellAt(Point p) const {
    // Cells of size 0 would divide by zero below; nothing can be hit then.
    if (!Usable() || p.x < x0 || p.y < y0) {
        return std::nullopt;
    }
    const int column = (p.x - x0) / cellWidth;
    const int row = (p.y - y0) / cellHeight;
    // Points in the right or bottom leftover margin hit no cell.
    if (column >= columns || row >= rows) {
        return std::nullopt;
    }
    return static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
}

Rect NormalRect(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

Rect UnionRect(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

bool Intersects(const Rect& a, const Rect& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool MdEditorModel::SetSize(int64_t columns, int64_t rows) {
    std::optional<MdGrid> grid = MakeMdGrid(columns, rows);
    if (!grid) {
        return false;
    }
    // A new size clears every cell; on failure the old grid stays.
    m_grid = std::move(*grid);
    return true;
}

void MdEditorModel::SetAll(int value) {
    std::fill(m_grid.cells.begin(), m_grid.cells.end(), value != 0 ? 1 : 0);
}

bool MdEditorModel::SetColourText(std::string_view text) {
    std::array<int32_t, 3> c{};
    // All three numbers are required; each converts to uint8_t modulo 256, so 256 becomes 0.
    if (ScanInts(text, c) != c.size()) {
        return false;
    }
    m_cellColour =
        Rgb(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
    return true;
}

bool MdEditorModel::SetRowText(int64_t row, std::string_view text) {
    if (m_grid.Empty() || row < 0 || row >= m_grid.rows) {
        return false;
    }
    // A short text changes only its first cells and extra characters are ignored; any character
    // but '0' sets a cell.
    const size_t n = std::min<size_t>(text.size(), m_grid.columns);
    uint8_t* cells = m_grid.cells.data() + static_cast<size_t>(row) * m_grid.columns;
    for (size_t i = 0; i < n; ++i) {
        cells[i] = text[i] == '0' ? 0 : 1;
    }
    return true;
}

std::string MdEditorModel::RowText(int64_t row) const {
    if (m_grid.Empty() || row < 0 || row >= m_grid.rows) {
        return {};
    }
    std::string text(m_grid.columns, '0');
    const uint8_t* cells = m_grid.cells.data() + static_cast<size_t>(row) * m_grid.columns;
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = cells[i] ? '1' : '0';
    }
    return text;
}

std::string MdEditorModel::SizeText() const {
    if (m_grid.Empty()) {
        return {};
    }
    return std::to_string(m_grid.columns) + "," + std::to_string(m_grid.rows);
}

// Nothing changes on screen until the mouse moves.
Rect MdEditorModel::LeftDown(Point p) {
    if (m_grid.Empty()) {
        return {};
    }
    m_dragging = true;
    m_dragStart = p;
    return {};
}

Rect MdEditorModel::MouseMove(Point p) {
    if (m_grid.Empty() || !m_dragging) {
        return {};
    }
    m_moved = true;
    Rect dirty = NormalRect(m_dragStart, p);
    // The earlier rubber band is added to the area so its outline is erased; an end of Point{}
    // counts as no earlier move.
    if (m_dragEnd != Point{}) {
        dirty = UnionRect(dirty, NormalRect(m_dragStart, m_dragEnd));
    }
    m_dragEnd = p;
    // Both corners inclusive on screen.
    return {dirty.left, dirty.top, dirty.right + 1, dirty.bottom + 1};
}

Rect MdEditorModel::LeftUp(Point p, int width, int height) {
    if (m_grid.Empty() || !m_dragging) {
        return {};
    }
    const MdLayout layout = MdLayout::For(m_grid, width, height);
    Rect drag = NormalRect(m_dragStart, p);
    // Growing the drag by one pixel makes a cell count when its edge lies on the drag's edge. A
    // drag ending at x 16 reaches 17 and meets the cell from 16 to 32.
    drag = {drag.left - 1, drag.top - 1, drag.right + 1, drag.bottom + 1};
    // A press without movement is a click: it toggles the one cell under it, and a click in the
    // margins toggles none.
    if (!m_moved) {
        if (std::optional<size_t> cell = layout.CellAt(p)) {
            Toggle(*cell);
        }
    } else if (layout.Usable()) {
        for (int r = 0; r < layout.rows; ++r) {
            for (int c = 0; c < layout.columns; ++c) {
                if (Intersects(layout.Cell(r, c), drag)) {
                    Toggle(static_cast<size_t>(r) * static_cast<size_t>(layout.columns) +
                           static_cast<size_t>(c));
                }
            }
        }
    }
    // The drag state is reset for the next press, and the whole area is returned because cells
    // anywhere may have changed.
    m_dragStart = {};
    m_dragEnd = {};
    m_dragging = false;
    m_moved = false;
    return {0, 0, width, height};
}

}  // namespace control
