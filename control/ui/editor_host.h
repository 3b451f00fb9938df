#pragma once
// The video window's two editors and the script operations that open, load, read and close
// them. Each editor is a child overlay of the video window, covering the render child; while one
// is open the render child hands it the mouse.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "control/ui/editor_widgets.h"

namespace control::ui {

// Owned by (or destroyed before) the video window, whose children the editors are.
class CEditorHost {
public:
    // window: the video window; render: its render child (may be null), under the editors.
    CEditorHost(QWidget* window, CRenderSCtrl* render) : m_window(window), m_render(render) {}
    ~CEditorHost();
    CEditorHost(const CEditorHost&) = delete;
    CEditorHost& operator=(const CEditorHost&) = delete;

    // Takes effect when an editor is next opened.
    void SetTransAlpha(int alpha) { m_alpha = std::clamp(alpha, 1, 255); }
    int GetTransAlpha() const { return m_alpha; }
    bool AnyOpen() const { return m_md || m_pm; }
    // Follows the render child's place (call when the window moves its children).
    void Place();
    // The control's and the browser frame's screen rectangles (either may be empty) and whether
    // the control is shown: the open editors show only the part of the picture that the frame,
    // less its scroll bars, leaves visible, and hide with the control.
    void PlaceEditors(const QRect& control, const QRect& frame, bool visible);
    void CloseAll();

    // 1 when done, 0 when refused (sizes at or below 0, or too many cells).
    int SetMD(int64_t columns, int64_t rows);
    void SetMD_Off();
    void SetMD_Apply();
    void SetMD_All(int value);
    void SetMD_Col(std::string_view text);
    void SetMD_Dat(int64_t row, std::string_view text);
    int GetMD_On() const { return m_md ? 1 : 0; }
    std::string GetMD_XY() const;
    std::string GetMD_Dat(int64_t row) const;

    int SetPM(int64_t x, int64_t y, int64_t colours, int64_t zones);
    void SetPM_Off();
    void SetPM_Apply();
    void SetPM_Col(int64_t index, std::string_view text);
    void SetPM_Dat(int64_t index, std::string_view text);
    int GetPM_On() const { return m_pm ? 1 : 0; }
    std::string GetPM_XY() const;
    int GetPM_MaxCol() const;
    int GetPM_MaxDat() const;
    std::string GetPM_Col(int64_t index) const;
    std::string GetPM_Dat(int64_t index) const;

    CTransMD_Dlg* MdEditor() { return m_md.get(); }
    CTransPM_Dlg* PmEditor() { return m_pm.get(); }

private:
    void Open(CTransEditor& editor);
    void ForwardTo(CTransEditor* editor);

    QPointer<QWidget> m_window;
    CRenderSCtrl* m_render;
    int m_alpha = 125;  // what a fresh control reports
    bool m_shown = true;
    std::unique_ptr<CTransMD_Dlg> m_md;
    std::unique_ptr<CTransPM_Dlg> m_pm;
};

}  // namespace control::ui
