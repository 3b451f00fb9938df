/*
 * Draws a frameless dialog's caption, edges and caption buttons itself and turns mouse and window
 * events into the caption's behaviour. Each paint or geometry step asks Layout() for the current
 * frame, built from the skin store's bitmap sizes, the widget size, the window state and the
 * style. Presses, moves, releases and leaves go to m_buttons, and the CaptionResult each returns
 * goes through Apply() to redraw, close, maximise, minimise or restore. A press that no button
 * takes starts a system resize near an edge or a snapping window drag. Escape, Enter, Alt+F4,
 * reject() and window-system close requests are swallowed, so only EndFromCommand ends the dialog.
 */
#include "viewer/app/skin_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "viewer/app/skin_store.h"

namespace viewer {
namespace {

QRect ToQRect(const SkinRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// A null bitmap (a missing skin index) or an empty target rectangle draws nothing.
void DrawBitmap(QPainter& painter, int index, const SkinRect& where) {
    const QImage* image = CGlobal::Instance().GetBitmap(index);
    if (image != nullptr && !where.Empty()) {
        painter.drawImage(ToQRect(where), *image);
    }
}

}  // namespace

CSkinDialog::CSkinDialog(QWidget* parent, SkinStyle style) : QDialog(parent), m_style(style) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
    if (m_style.minimiseBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (m_style.maximiseBox) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    setWindowFlags(flags);
    // Tracking delivers moves with no button held, which the caption buttons need for their hover
    // state.
    setMouseTracking(true);
    // Safe to declare because paintEvent fills the whole rectangle with the background colour
    // before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_client = new QWidget(this);  // owned by this widget through its parent
    m_client->setObjectName(QStringLiteral("skinClient"));
    m_client->setAutoFillBackground(true);
    QPalette palette = m_client->palette();
    palette.setColor(QPalette::Window,
                     ColourFromWord(CGlobal::Instance().GetColour(kSkinColourBackground)));
    m_client->setPalette(palette);
    // Watched so that the mouse entering the client widget can clear caption-button hover (see
    // eventFilter).
    m_client->installEventFilter(this);
    const QIcon icon = CGlobal::Instance().GetIcon(0, 1);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
}

CSkinDialog::~CSkinDialog() = default;

void CSkinDialog::SetCaptionText(const QString& text) {
    // The text goes through std::string so BoundCaptionText can cut it, then back, and the frame
    // is repainted to show it.
    m_caption = QString::fromStdString(BoundCaptionText(text.toStdString()));
    setWindowTitle(m_caption);
    DrawFrame();
}

void CSkinDialog::SetMinimumTrackSize(int width, int height) {
    setMinimumSize(width, height);
}

void CSkinDialog::EndFromCommand(int result) {
    // The flag is raised only while done() runs, so closeEvent accepts any close raised during it
    // and ignores every other close.
    m_closing = true;
    done(result);
    m_closing = false;
}

void CSkinDialog::OnSkinClose() {
    EndFromCommand(QDialog::Rejected);
}

void CSkinDialog::reject() {
    // Escape and the window system's close reach the dialog through here; only the skin's
    // close button and commands end it.
}

void CSkinDialog::DrawFrame() {
    update();
}

SkinWindowState CSkinDialog::SkinState() const {
    // Minimised is tested first because Qt can report minimised and maximised together; the
    // caption must then draw as minimised.
    if (isMinimized()) {
        return SkinWindowState::kMinimised;
    }
    return isMaximized() ? SkinWindowState::kMaximised : SkinWindowState::kNormal;
}

FrameLayout CSkinDialog::Layout() const {
    return LayoutFrame(CGlobal::Instance().Metrics(), width(), height(), SkinState(), m_style);
}

void CSkinDialog::paintEvent(QPaintEvent*) {
    const CGlobal& store = CGlobal::Instance();
    const FrameLayout layout = Layout();
    const SkinWindowState state = SkinState();
    QPainter painter(this);
    painter.fillRect(rect(), ColourFromWord(store.GetColour(kSkinColourBackground)));
    if (!m_style.caption) {
        return;
    }
    for (const SkinPiece& piece : layout.frame) {
        DrawBitmap(painter, piece.bitmap, piece.rect);
    }
    // The close image is drawn for any captioned style; maximise and minimise appear only when the
    // style asks for them, in images chosen by window state.
    DrawBitmap(painter, m_buttons.CloseImage(), layout.closeDraw);
    if (m_style.maximiseBox) {
        DrawBitmap(painter, m_buttons.MaximisePositionImage(state), layout.maximiseDraw);
    }
    if (m_style.minimiseBox) {
        DrawBitmap(painter, m_buttons.MinimisePositionImage(state), layout.minimiseDraw);
    }
    if (layout.icon) {
        const QIcon icon = store.GetIcon(0, 1);
        if (!icon.isNull()) {
            icon.paint(&painter, ToQRect(*layout.icon));
        }
    }
    const QFont* captionFont = store.GetFont(kSkinFontCaption);
    // Without a skin caption font the widget's own font is used, and the same metrics then measure
    // the text for FitCaptionText.
    const QFont font = captionFont ? *captionFont : this->font();
    const QFontMetrics metrics(font);
    const std::string text = m_caption.toStdString();
    const std::string shown =
        state == SkinWindowState::kMinimised
            ? MinimisedCaptionText(text)
            : FitCaptionText(text, layout.textRight - layout.textLeft, [&](std::string_view s) {
                  return metrics.horizontalAdvance(
                      QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
              });
    painter.setFont(font);
    painter.setPen(ColourFromWord(store.GetColour(kSkinColourCaptionText)));
    const QRect band = ToQRect(layout.textBand);
    // QRect::right() is left + width - 1, so + 1 gives the band's exclusive right edge. Example:
    // band at left 0, width 200 gives right 199; with textLeft 30 the text rectangle is 170 wide.
    // std::max keeps the width at 0 when textLeft lies past the band.
    painter.drawText(QRect(layout.textLeft, band.top(),
                           std::max(0, band.right() + 1 - layout.textLeft), band.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(shown));
}

void CSkinDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The client widget is placed inside the frame each time the size changes; Layout() depends on
    // width() and height().
    m_client->setGeometry(ToQRect(Layout().client));
}

void CSkinDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // The frame differs by window state, so the client is placed again and the frame repainted
        // even when the size itself did not change.
        m_client->setGeometry(ToQRect(Layout().client));
        DrawFrame();
    }
}

void CSkinDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool altF4 = key == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier);
    // These keys are accepted and dropped before QDialog sees them, so they never trigger a
    // default button or reject().
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || altF4) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSkinDialog::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // Ignoring keeps the dialog open for any close not started by EndFromCommand.
    event->ignore();
}

CaptionButton CSkinDialog::ButtonAt(const QPoint& local) const {
    if (!m_style.caption) {
        return CaptionButton::kNone;
    }
    return HitCaptionButton(Layout(), local.x(), local.y());
}

Qt::Edges CSkinDialog::EdgesAt(const QPoint& local) const {
    const FrameLayout layout = Layout();
    Qt::Edges edges;
    // Edges are found against the client rectangle: left of it, at or past its right, or at or
    // below its bottom. The top is a fixed two-pixel band, since the caption occupies the area
    // above the client.
    if (local.x() < layout.client.left) {
        edges |= Qt::LeftEdge;
    }
    if (local.x() >= layout.client.right) {
        edges |= Qt::RightEdge;
    }
    if (local.y() >= layout.client.bottom) {
        edges |= Qt::BottomEdge;
    }
    if (local.y() < 2) {
        edges |= Qt::TopEdge;
    }
    return edges;
}

// The redraw is done before the action, because a close action can end the dialog.
void CSkinDialog::Apply(const CaptionResult& result) {
    if (result.redraw) {
        DrawFrame();
    }
    switch (result.action) {
        case CaptionAction::kClose:
            OnSkinClose();
            break;
        case CaptionAction::kMaximise:
            showMaximized();
            break;
        case CaptionAction::kMinimise:
            showMinimized();
            break;
        case CaptionAction::kRestore:
            showNormal();
            break;
        case CaptionAction::kNone:
            break;
    }
}

void CSkinDialog::BeginDrag(const QPoint& globalPress) {
    if (SkinState() != SkinWindowState::kNormal) {
        return;
    }
    m_dragging = true;
    // The offset keeps the grabbed point under the cursor. Example: press at (500, 300) with frame
    // top-left (400, 280) gives offset (100, 20); the cursor at (600, 350) then proposes (500,
    // 330).
    m_dragOffset = globalPress - frameGeometry().topLeft();
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    const QPoint local = event->position().toPoint();
    const CaptionButton under = ButtonAt(local);
    // The press is handed to the buttons and its result applied before deciding whether the event
    // was swallowed.
    const CaptionResult result = m_buttons.Press(under, SkinState());
    Apply(result);
    if (result.swallow) {
        event->accept();
        return;
    }
    if (under == CaptionButton::kNone && SkinState() == SkinWindowState::kNormal) {
        const Qt::Edges edges = EdgesAt(local);
        if (edges != Qt::Edges() && windowHandle() != nullptr &&
            windowHandle()->startSystemResize(edges)) {
            event->accept();
            return;
        }
        BeginDrag(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const QPoint proposed = event->globalPosition().toPoint() - m_dragOffset;
        SnapPoint snapped{proposed.x(), proposed.y()};
        if (const QScreen* screen = this->screen()) {
            const QRect whole = screen->geometry();
            const QRect work = screen->availableGeometry();
            // The tray height is how far the full screen's bottom lies below the available area's
            // bottom. Example: 1079 and 1039 give 40; it is never negative.
            const int tray = std::max(0, whole.bottom() - work.bottom());
            // Snapping works in screen-relative coordinates, so the point is shifted by the
            // screen's origin here and shifted back below.
            snapped = SnapWindowPosition({proposed.x() - whole.left(), proposed.y() - whole.top()},
                                         width(), height(), whole.width(), whole.height(), tray);
            snapped.x += whole.left();
            snapped.y += whole.top();
        }
        move(snapped.x, snapped.y);
        event->accept();
        return;
    }
    // With no drag running, every move updates button hover and pressed state for whatever button
    // is under the cursor.
    Apply(m_buttons.MouseMove(ButtonAt(event->position().toPoint()), SkinState()));
    QDialog::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mouseReleaseEvent(event);
        return;
    }
    // Any left release ends a drag, wherever the cursor is.
    m_dragging = false;
    const CaptionResult result =
        m_buttons.Release(ButtonAt(event->position().toPoint()), SkinState());
    if (result.swallow) {
        event->accept();
        // The event is accepted before Apply, because Apply may close the dialog.
        Apply(result);
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void CSkinDialog::leaveEvent(QEvent* event) {
    Apply(m_buttons.Leave());
    QDialog::leaveEvent(event);
}

bool CSkinDialog::eventFilter(QObject* watched, QEvent* event) {
    // The mouse going into the client area has left the caption buttons.
    if (watched == m_client && event->type() == QEvent::Enter) {
        Apply(m_buttons.Leave());
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace viewer
