/*
 * Creates, positions, clips and destroys the two overlay editors for script calls. Each Set call
 * checks its sizes first, creates its editor on first use as a child of the video window, and
 * loads the new data into that editor's model. Each Off call hands the render child's mouse
 * forwarding to the other editor, if any, before destroying its own. Place and PlaceEditors keep
 * the open editors over the render child and masked to what the browser frame leaves visible. The
 * getters return empty or zero while their editor is closed.
 */
#include "control/ui/editor_host.h"

namespace control::ui {

namespace {
constexpr int kFrameScrollBar = 18;
}  // namespace

CEditorHost::~CEditorHost() {
    // CloseAll runs before the unique_ptr members are destroyed, so each editor is hidden while it
    // still exists. SetPM_Off runs after m_md is already reset, so the render child's forward
    // target ends at null.
    CloseAll();
}

void CEditorHost::CloseAll() {
    SetMD_Off();
    SetPM_Off();
}

void CEditorHost::Place() {
    if (!m_window) {
        return;
    }
    // Without a render child the editors cover the whole window. Both editors always get the same
    // rectangle.
    const QRect area = m_render ? m_render->geometry() : m_window->rect();
    for (CTransEditor* e :
         {static_cast<CTransEditor*>(m_md.get()), static_cast<CTransEditor*>(m_pm.get())}) {
        if (e) {
            e->setGeometry(area);
            // The privacy-mask editor is raised last, so it ends above the motion-detection editor
            // and the render child.
            e->raise();
        }
    }
}

void CEditorHost::PlaceEditors(const QRect& control, const QRect& frame, bool visible) {
    if (!AnyOpen()) {
        return;
    }
    const std::initializer_list<CTransEditor*> open = {static_cast<CTransEditor*>(m_md.get()),
                                                       static_cast<CTransEditor*>(m_pm.get())};
    // An empty control rectangle skips placing and clipping, but the visibility change below still
    // applies.
    if (!control.isEmpty()) {
        Place();
        // Worked example: frame (0,0,500,400) less 18 gives 482x382. Against control
        // (300,200,300x300) that leaves (300,200,182x182), which translates to editor coordinates
        // (0,0,182x182).
        if (!frame.isEmpty()) {
            // The frame's scroll bars cover 18 pixels at its right and bottom.
            const QRect clip = frame.adjusted(0, 0, -kFrameScrollBar, -kFrameScrollBar)
                                   .intersected(control)
                                   .translated(-control.topLeft());
            for (CTransEditor* e : open) {
                if (e) {
                    // Nothing of the control inside the frame: nothing of the editor either.
                    e->SetVisibleRegion(clip.isEmpty() ? QRect(0, 0, 1, 1) : clip);
                    e->setVisible(m_shown && !clip.isEmpty());
                }
            }
        }
    }
    // When the shown flag changes, every open editor takes the new flag directly, whatever the
    // clip step above decided.
    if (visible != m_shown) {
        m_shown = visible;
        for (CTransEditor* e : open) {
            if (e) {
                e->setVisible(visible);
            }
        }
    }
}

void CEditorHost::Open(CTransEditor& editor) {
    // The editor is sized before it is shown, and the most recently opened editor becomes the
    // render child's mouse target.
    Place();
    editor.show();
    editor.raise();
    ForwardTo(&editor);
}

void CEditorHost::ForwardTo(CTransEditor* editor) {
    if (m_render) {
        m_render->SetForwardTarget(editor);
    }
}

int CEditorHost::SetMD(int64_t columns, int64_t rows) {
    // Checked before the editor exists: a refused size never opens one.
    std::optional<MdGrid> grid = MakeMdGrid(columns, rows);
    // A destroyed window leaves the QPointer null, and then there is no parent for a new editor.
    if (!grid || !m_window) {
        return 0;
    }
    // A repeated SetMD keeps the open editor and its alpha and only replaces the grid.
    if (!m_md) {
        m_md = std::make_unique<CTransMD_Dlg>(m_alpha, m_window.data());
        Open(*m_md);
    }
    m_md->Model().SetGrid(*grid);
    m_md->update();
    return 1;
}

void CEditorHost::SetMD_Off() {
    if (!m_md) {
        return;
    }
    // Forwarding moves to the privacy-mask editor, or to null if that is closed, before this
    // editor is destroyed.
    ForwardTo(m_pm.get());
    m_md->hide();
    m_md.reset();
}

void CEditorHost::SetMD_Apply() {
    if (m_md) {
        m_md->update();
    }
}

void CEditorHost::SetMD_All(int value) {
    if (m_md) {
        m_md->Model().SetAll(value);
        m_md->update();
    }
}

void CEditorHost::SetMD_Col(std::string_view text) {
    // The editor is repainted only when the model accepted the text.
    if (m_md && m_md->Model().SetColourText(text)) {
        m_md->update();
    }
}

void CEditorHost::SetMD_Dat(int64_t row, std::string_view text) {
    if (m_md) {
        // This does not repaint; a later SetMD_Apply or other repaint shows the row.
        m_md->Model().SetRowText(row, text);
    }
}

std::string CEditorHost::GetMD_XY() const {
    return m_md ? m_md->Model().SizeText() : std::string();
}

std::string CEditorHost::GetMD_Dat(int64_t row) const {
    return m_md ? m_md->Model().RowText(row) : std::string();
}

int CEditorHost::SetPM(int64_t x, int64_t y, int64_t colours, int64_t zones) {
    std::optional<PmData> data = MakePmData(x, y, colours, zones);
    if (!data || !m_window) {
        return 0;
    }
    if (!m_pm) {
        m_pm = std::make_unique<CTransPM_Dlg>(m_alpha, m_window.data());
        Open(*m_pm);
    }
    m_pm->Model().SetData(&*data);
    m_pm->update();
    return 1;
}

void CEditorHost::SetPM_Off() {
    if (!m_pm) {
        return;
    }
    // Forwarding moves to the motion-detection editor, or to null, before this editor goes.
    ForwardTo(m_md.get());
    m_pm->hide();
    m_pm.reset();
}

void CEditorHost::SetPM_Apply() {
    if (m_pm) {
        m_pm->update();
    }
}

void CEditorHost::SetPM_Col(int64_t index, std::string_view text) {
    if (m_pm) {
        m_pm->Model().SetColourText(index, text);
    }
}

void CEditorHost::SetPM_Dat(int64_t index, std::string_view text) {
    if (m_pm) {
        m_pm->Model().SetZoneText(index, text);
    }
}

std::string CEditorHost::GetPM_XY() const {
    return m_pm ? m_pm->Model().SizeText() : std::string();
}

int CEditorHost::GetPM_MaxCol() const {
    // The counts are the sizes of the loaded data's vectors, narrowed to int.
    return m_pm ? static_cast<int>(m_pm->Model().Data().colours.size()) : 0;
}

int CEditorHost::GetPM_MaxDat() const {
    return m_pm ? static_cast<int>(m_pm->Model().Data().zones.size()) : 0;
}

std::string CEditorHost::GetPM_Col(int64_t index) const {
    return m_pm ? m_pm->Model().ColourText(index) : std::string();
}

std::string CEditorHost::GetPM_Dat(int64_t index) const {
    return m_pm ? m_pm->Model().ZoneText(index) : std::string();
}

}  // namespace control::ui
