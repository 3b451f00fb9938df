#pragma once
// The motion-detection and privacy-mask editors: child overlay widgets laid over the video
// window. Each paints its picture into an image first (what a test renders headless), then
// shows it with the key colour left transparent and the editor's opacity, so the live picture
// shows through without a compositor.
#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

#include "control/core/md_grid.h"
#include "control/core/pm_data.h"
#include "control/ui/render_s_ctrl.h"

namespace control::ui {

QImage PaintMdEditor(const MdEditorModel& model, QSize size);
QImage PaintPmEditor(const PmEditorModel& model, QSize size);

// Shared by both editors: the key colour made transparent, the rest drawn at alpha / 255.
class CTransEditor : public QWidget, public RenderForwardTarget {
public:
    CTransEditor(int alpha, QWidget* parent);
    int Alpha() const { return m_alpha; }
    // Only this part of the editor shows (editor coordinates); empty: all of it.
    void SetVisibleRegion(const QRect& rect);
    virtual QImage Render() const = 0;
    void OnForwardedMouse(Message message, uint32_t flags, uint32_t point) override;

protected:
    virtual void LeftDown(Point p) = 0;
    virtual void Move(Point p, bool leftHeld) = 0;
    virtual void LeftUp(Point p) = 0;
    virtual void RightDown(Point) {}
    virtual void RightUp(Point) {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_alpha;
};

class CTransMD_Dlg : public CTransEditor {
public:
    CTransMD_Dlg(int alpha, QWidget* parent) : CTransEditor(alpha, parent) {}
    MdEditorModel& Model() { return m_model; }
    const MdEditorModel& Model() const { return m_model; }
    QImage Render() const override { return PaintMdEditor(m_model, size()); }

protected:
    void LeftDown(Point p) override;
    void Move(Point p, bool leftHeld) override;
    void LeftUp(Point p) override;

private:
    MdEditorModel m_model;
};

class CTransPM_Dlg : public CTransEditor {
public:
    // Shows the context menu at a global point; returns the chosen command, 0 for none.
    using MenuRunner =
        std::function<int(QWidget* owner, QPoint global, const std::vector<SubMenu>& menu)>;
    static int RunMenu(QWidget* owner, QPoint global, const std::vector<SubMenu>& menu);

    CTransPM_Dlg(int alpha, QWidget* parent) : CTransEditor(alpha, parent) {}
    PmEditorModel& Model() { return m_model; }
    const PmEditorModel& Model() const { return m_model; }
    QImage Render() const override { return PaintPmEditor(m_model, size()); }
    void SetMenuRunner(MenuRunner runner) { m_menu = std::move(runner); }

protected:
    void LeftDown(Point p) override;
    void Move(Point p, bool leftHeld) override;
    void LeftUp(Point p) override;
    void RightDown(Point p) override;
    void RightUp(Point p) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PmEditorModel m_model;
    MenuRunner m_menu = &CTransPM_Dlg::RunMenu;
};

}  // namespace control::ui
