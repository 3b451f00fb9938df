/*
 * Draws both editors into images and turns Qt and forwarded mouse input into model calls.
 * PaintMdEditor and PaintPmEditor start from an image filled with kMdKeyColour and draw the grid
 * or zones over it. CTransEditor::paintEvent then clears the pixels equal to its key value and
 * draws the rest at the editor's opacity. Qt mouse events and events forwarded by the render child
 * reach the same LeftDown, Move, LeftUp, RightDown and RightUp overrides, which change the model
 * and request repaints. The privacy-mask editor's context menu goes through a replaceable runner,
 * which is QMenu by default.
 */
#include "control/ui/editor_widgets.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace control::ui {

namespace {

// Red is the low byte, green the next byte and blue the third, and the top byte is ignored. For
// example, 0x00332211 gives red 0x11, green 0x22 and blue 0x33.
QColor FromColourRef(uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

QImage KeyFilled(QSize size) {
    // The size is raised to at least 1x1, so a zero-sized editor still gets a valid image.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(FromColourRef(kMdKeyColour));
    return image;
}

void DrawZone(QPainter& painter, const PmEditorModel& model, size_t index, QSize size,
              bool tracker) {
    const PmData& data = model.Data();
    // The zone is scaled to the image size. NormalRect orders the two corners before the fill, so
    // a zone whose corners come out swapped still fills correctly.
    Rect r = ZoneToScreen(data.zones[index], data, size.width(), size.height());
    const Rect normal = NormalRect({r.left, r.top}, {r.right, r.bottom});
    painter.fillRect(ToQRect(normal), FromColourRef(ZoneFill(data.zones[index], data)));
    if (tracker) {
        const ZoneTracker& t = model.Tracker();
        const QRect inner = ToQRect(t.rect);
        const int s = ZoneTracker::kHandleSize;
        // The hatch band is the ring kHandleSize wide around the tracker rectangle: the grown
        // rectangle minus the inner one. Used as a clip, it keeps the diagonal pattern off the
        // zone itself.
        QRegion band = QRegion(inner.adjusted(-s, -s, s, s)).subtracted(QRegion(inner));
        painter.save();
        painter.setClipRegion(band);
        painter.fillRect(inner.adjusted(-s, -s, s, s), QBrush(Qt::black, Qt::BDiagPattern));
        painter.restore();
        // Every handle from kTopLeft through kLeft is drawn by stepping through the enum's values
        // in order.
        for (int h = ZoneTracker::kTopLeft; h <= ZoneTracker::kLeft; ++h) {
            painter.fillRect(ToQRect(t.Handle(static_cast<ZoneTracker::Hit>(h))), Qt::black);
        }
    }
    // The label sits one pixel inside the zone, so a zone two pixels or less across gets no text.
    const QRect label = ToQRect(normal).adjusted(1, 1, -1, -1);
    if (label.isEmpty()) {
        return;
    }
    const QString text = QString::fromStdString(ZoneLabel(data, index));
    painter.save();
    painter.setClipRect(label);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    painter.setPen(Qt::white);
    // Four white copies, each shifted one pixel, form an outline, so the black text drawn on top
    // stands out over any fill.
    for (QPoint shift : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
        painter.drawText(label.translated(shift), flags, text);
    }
    painter.setPen(Qt::black);
    painter.drawText(label, flags, text);
    painter.restore();
}

Qt::CursorShape ShapeFor(ZoneTracker::Hit hit) {
    switch (hit) {
        case ZoneTracker::kTopLeft:
        case ZoneTracker::kBottomRight:
            return Qt::SizeFDiagCursor;
        case ZoneTracker::kTopRight:
        case ZoneTracker::kBottomLeft:
            return Qt::SizeBDiagCursor;
        case ZoneTracker::kTop:
        case ZoneTracker::kBottom:
            return Qt::SizeVerCursor;
        case ZoneTracker::kLeft:
        case ZoneTracker::kRight:
            return Qt::SizeHorCursor;
        case ZoneTracker::kMiddle:
            return Qt::SizeAllCursor;
        default:
            return Qt::ArrowCursor;
    }
}

Point ToPoint(QPoint p) {
    return {p.x(), p.y()};
}

}  // namespace

QImage PaintMdEditor(const MdEditorModel& model, QSize size) {
    QImage image = KeyFilled(size);
    const MdGrid& grid = model.Grid();
    const MdLayout l = MdLayout::For(grid, size.width(), size.height());
    QPainter painter(&image);
    // When Usable is false, neither cells nor grid lines are drawn, but the drag rectangle still
    // is.
    if (l.Usable()) {
        const QColor cell = FromColourRef(model.CellColour());
        for (int r = 0; r < l.rows; ++r) {
            for (int c = 0; c < l.columns; ++c) {
                // Cells are stored row-major: with 8 columns, row 2, column 3 is index 2*8+3 = 19.
                if (grid.cells[static_cast<size_t>(r) * grid.columns + static_cast<size_t>(c)]) {
                    painter.fillRect(ToQRect(l.Cell(r, c)), cell);
                }
            }
        }
    }
    // The drag rectangle appears only once the pointer has moved. It is drawn over the cells and
    // under the grid lines.
    if (model.Dragging() && model.Moved()) {
        painter.fillRect(ToQRect(NormalRect(model.DragStart(), model.DragEnd())),
                         FromColourRef(kMdDragColour));
    }
    if (l.Usable()) {
        // One-pixel lines as fills: exact pixels, no pen end rules; no right or bottom edge.
        const QColor line = FromColourRef(kMdGridColour);
        // Each column's left edge gets a line: with x0 10 and cellWidth 20, three columns give
        // lines at x 10, 30 and 50, each rows*cellHeight tall.
        for (int c = 0; c < l.columns; ++c) {
            painter.fillRect(l.x0 + c * l.cellWidth, l.y0, 1, l.rows * l.cellHeight, line);
        }
        for (int r = 0; r < l.rows; ++r) {
            painter.fillRect(l.x0, l.y0 + r * l.cellHeight, l.columns * l.cellWidth, 1, line);
        }
    }
    return image;
}

QImage PaintPmEditor(const PmEditorModel& model, QSize size) {
    QImage image = KeyFilled(size);
    const PmData& data = model.Data();
    // A zero picture size, no zones or an empty widget leaves only the key fill.
    if (data.x == 0 || data.y == 0 || data.zones.empty() || size.isEmpty()) {
        return image;
    }
    QPainter painter(&image);
    // In transparent mode, the gaps in the pattern brush keep the pixels already drawn instead of
    // taking a background colour.
    painter.setBackgroundMode(Qt::TransparentMode);
    for (size_t i = 0; i < data.zones.size(); ++i) {
        // The selected zone is skipped here and drawn last, with its tracker, so it lies above
        // overlapping zones. If SelectionShown is false, the selected zone is not drawn at all.
        if (data.zones[i].shown && static_cast<int>(i) != model.Selected()) {
            DrawZone(painter, model, i, size, false);
        }
    }
    if (model.SelectionShown()) {
        DrawZone(painter, model, static_cast<size_t>(model.Selected()), size, true);
    }
    if (model.RubberBand()) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(ToQRect(model.RubberBandRect()));
    }
    return image;
}

CTransEditor::CTransEditor(int alpha, QWidget* parent)
    : QWidget(parent), m_alpha(std::clamp(alpha, 1, 255)) {
    // Mouse tracking lets moves with no button pressed reach Move, which the privacy-mask editor
    // uses to set cursor shapes.
    setMouseTracking(true);
    // With ClickFocus, keyPressEvent sees keys only after the editor has been clicked.
    setFocusPolicy(Qt::ClickFocus);
}

void CTransEditor::SetVisibleRegion(const QRect& rect) {
    if (rect.isEmpty()) {
        clearMask();
    } else {
        setMask(QRegion(rect));
    }
    update();
}

void CTransEditor::paintEvent(QPaintEvent*) {
    // The conversion to ARGB32 gives every pixel alpha 0xFF, which qRgb also sets, so the
    // comparison matches on colour alone. Each matching pixel becomes 0, which is fully
    // transparent.
    QImage image = Render().convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(0xFF, 0x00, 0xFF);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] == key) {
                row[x] = 0;
            }
        }
    }
    QPainter painter(this);
    // For example, alpha 125 draws the remaining pixels at 125/255, about 49 percent opacity.
    painter.setOpacity(m_alpha / 255.0);
    painter.drawImage(0, 0, image);
}

void CTransEditor::mousePressEvent(QMouseEvent* event) {
    const Point p = ToPoint(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        LeftDown(p);
    } else if (event->button() == Qt::RightButton) {
        RightDown(p);
    }
    // Accepting the event keeps it from propagating to the video window.
    event->accept();
}

void CTransEditor::mouseMoveEvent(QMouseEvent* event) {
    Move(ToPoint(event->position().toPoint()), (event->buttons() & Qt::LeftButton) != 0);
    event->accept();
}

void CTransEditor::mouseReleaseEvent(QMouseEvent* event) {
    const Point p = ToPoint(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        LeftUp(p);
    } else if (event->button() == Qt::RightButton) {
        RightUp(p);
    }
    event->accept();
}

void CTransEditor::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape never close an editor; the page closes it.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Accepting these keys keeps them from reaching the parent widgets.
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// The render child lies under the editor with the same origin, so its points are ours.
void CTransEditor::OnForwardedMouse(Message message, uint32_t flags, uint32_t point) {
    // x is the low 16 bits and y the high 16 bits, each signed: 0xFFF60014 gives x 20 and y -10.
    const Point p{static_cast<int16_t>(point & 0xFFFF), static_cast<int16_t>(point >> 16)};
    switch (message) {
        case Message::kLButtonDown:
            LeftDown(p);
            break;
        case Message::kLButtonUp:
            LeftUp(p);
            break;
        case Message::kRButtonDown:
            RightDown(p);
            break;
        case Message::kRButtonUp:
            RightUp(p);
            break;
        case Message::kMouseMove:
            // Only the left-button flag is passed on; double-clicks are ignored.
            Move(p, (flags & kLeftButton) != 0);
            break;
        case Message::kLButtonDblClk:
            break;
    }
}

void CTransMD_Dlg::LeftDown(Point p) {
    m_model.LeftDown(p);
}

void CTransMD_Dlg::Move(Point p, bool) {
    // Only the model's dirty rectangle is repainted during a drag.
    const Rect dirty = m_model.MouseMove(p);
    if (!dirty.Empty()) {
        update(ToQRect(dirty));
    }
}

void CTransMD_Dlg::LeftUp(Point p) {
    // The whole editor is repainted when the release changed anything.
    if (!m_model.LeftUp(p, width(), height()).Empty()) {
        update();
    }
}

int CTransPM_Dlg::RunMenu(QWidget* owner, QPoint global, const std::vector<SubMenu>& menu) {
    // exec blocks until the user chooses or dismisses. Each action's data holds its command, and a
    // dismissal yields a null action, which is returned as 0.
    QMenu popup(owner);
    for (const SubMenu& sub : menu) {
        QMenu* m = popup.addMenu(QString::fromStdString(sub.title));
        for (const MenuItem& item : sub.items) {
            QAction* a = m->addAction(QString::fromStdString(item.text));
            a->setData(item.command);
            // Only checked items are made checkable, so unchecked items show no check mark.
            a->setCheckable(item.checked);
            a->setChecked(item.checked);
            a->setEnabled(item.enabled);
        }
    }
    QAction* chosen = popup.exec(global);
    return chosen ? chosen->data().toInt() : 0;
}

void CTransPM_Dlg::LeftDown(Point p) {
    m_model.LeftDown(p, width(), height());
    update();
}

void CTransPM_Dlg::Move(Point p, bool) {
    // While a zone is tracked or a rubber band is drawn, moves go to the model. Otherwise they
    // only set the cursor for the handle under the pointer.
    if (m_model.Tracking() || m_model.RubberBand()) {
        m_model.MouseMove(p);
        update();
        return;
    }
    setCursor(ShapeFor(m_model.TrackerHit(p)));
}

void CTransPM_Dlg::LeftUp(Point p) {
    m_model.LeftUp(p, width(), height());
    update();
}

void CTransPM_Dlg::RightDown(Point p) {
    // A right press on a zone selects it, so the selection is current when RightUp builds the
    // menu.
    const int zone = m_model.HitTest(p, width(), height());
    if (zone >= 0 && m_model.Select(zone, width(), height())) {
        update();
    }
}

void CTransPM_Dlg::RightUp(Point p) {
    const std::vector<SubMenu> menu = m_model.Menu(p, width(), height());
    // The menu opens at the click point in global coordinates, through the runner set by
    // SetMenuRunner.
    const int command = m_menu(this, mapToGlobal(QPoint(p.x, p.y)), menu);
    if (command != 0 && m_model.OnCommand(command, width(), height())) {
        update();
    }
}

void CTransPM_Dlg::resizeEvent(QResizeEvent* event) {
    // The model learns the new size before the base class handles the event.
    m_model.OnResize(width(), height());
    QWidget::resizeEvent(event);
}

}  // namespace control::ui
