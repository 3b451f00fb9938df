#pragma once
// `CSkinDialog`: a frameless dialog that draws its own caption, edges and caption buttons from
// the skin store (viewer/app/skin_store.h) and runs them through viewer/core/skin_frame.h.
//
// What a derived dialog gets:
// - ClientArea(): the widget inside the caption and edges to put its own widgets in; it is
//   filled with the skin's background colour.
// - SetCaptionText(): the caption's text (kept to 47 bytes), drawn cut with "..." when it does
//   not fit left of the buttons.
// - SetMinimumTrackSize(): the smallest size a resize may reach.
// - BeginDrag(): starts moving the window with the mouse from a press (the caption does this
//   by itself); the window snaps to the screen's edges and the top of the task bar.
// - EndFromCommand(): ends the dialog (Exit and similar commands).
// - OnSkinClose(): what the skin's close button does; ends the dialog as rejected unless
//   overridden.
// Enter, Escape and Alt+F4 never end the dialog, nor does a close request from the window
// system: only the skin's close button or a command does. A derived keyPressEvent that wants
// Enter handles it before calling this one.
#include <QDialog>
#include <QPoint>
#include <QString>

#include "viewer/core/skin_frame.h"

namespace viewer {

class CSkinDialog : public QDialog {
public:
    explicit CSkinDialog(QWidget* parent = nullptr, SkinStyle style = {});
    ~CSkinDialog() override;

    QWidget* ClientArea() const { return m_client; }
    void SetCaptionText(const QString& text);
    QString CaptionText() const { return m_caption; }
    void SetMinimumTrackSize(int width, int height);
    void EndFromCommand(int result);
    // Paints the frame again (after a change a derived dialog made to what it shows).
    void DrawFrame();

    // The frame as it is now, and the buttons' state (for tests and derived painting).
    FrameLayout Layout() const;
    const CCaptionButtons& Buttons() const { return m_buttons; }
    SkinWindowState SkinState() const;

    void reject() override;

protected:
    virtual void OnSkinClose();
    void BeginDrag(const QPoint& globalPress);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply(const CaptionResult& result);
    CaptionButton ButtonAt(const QPoint& local) const;
    Qt::Edges EdgesAt(const QPoint& local) const;

    SkinStyle m_style;
    QWidget* m_client = nullptr;  // owned by this widget
    QString m_caption;
    CCaptionButtons m_buttons;
    bool m_closing = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

}  // namespace viewer
