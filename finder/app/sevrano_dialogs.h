#pragma once
// The dialogs Sevrano's main window opens modally: the network settings of one camera or of
// several, and (not built yet) the update dialog.
#include <QWidget>

#include "core/main_window_controller.h"
#include "ip_change_multiple_dlg.h"

class SevranoDialogs final : public finder::SetupDialogs {
public:
    // setup's prompt and credentials must outlive this.
    SevranoDialogs(QWidget* parent, IpChangeDialogsSetup setup)
        : m_parent(parent), m_setup(std::move(setup)) {}

    void SetWriteBack(finder::IpChangeMultipleController::WriteBack writeBack) {
        m_writeBack = std::move(writeBack);
    }

    std::optional<finder::CameraSettings> ChangeOne(const std::string& mac,
                                                    const finder::CameraSettings& current) override;
    void ChangeSeveral(const std::vector<finder::ListedCamera>& cameras, int heightGrowth) override;
    void Update() override;

private:
    QWidget* m_parent;
    IpChangeDialogsSetup m_setup;
    finder::IpChangeMultipleController::WriteBack m_writeBack;
};
