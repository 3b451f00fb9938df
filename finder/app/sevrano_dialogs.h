#pragma once
// The dialogs Sevrano's main window opens modally: the network settings of one camera or of
// several, and the update and reboot dialog.
#include <QWidget>

#include "finder/app/camera_setup_dlg.h"
#include "finder/app/ip_change_multiple_dlg.h"
#include "finder/core/main_window_controller.h"

class SevranoDialogs final : public finder::SetupDialogs {
public:
    // setup's prompt and credentials must outlive this.
    // update's prompt, link and questions are setup's.
    SevranoDialogs(QWidget* parent, IpChangeDialogsSetup setup, CameraSetupDlgSetup update)
        : m_parent(parent), m_setup(std::move(setup)), m_update(std::move(update)) {
        m_update.prompt = m_setup.prompt;
        m_update.link = m_setup.link;
        m_update.ask = m_setup.ask;
    }

    void SetWriteBack(finder::IpChangeMultipleController::WriteBack writeBack) {
        m_writeBack = std::move(writeBack);
    }

    std::optional<finder::CameraSettings> ChangeOne(
        const std::string& mac, const finder::CameraSettings& current,
        const std::vector<finder::ListedAddress>& listed) override;
    void ChangeSeveral(const std::vector<finder::ListedCamera>& cameras,
                       const std::vector<finder::ListedAddress>& listed, int heightGrowth) override;
    void Update(const std::vector<finder::CameraRow>& checkedRows, int listRows) override;
    bool AskYesNo(std::string_view question) override;

private:
    QWidget* m_parent;
    IpChangeDialogsSetup m_setup;
    CameraSetupDlgSetup m_update;
    finder::IpChangeMultipleController::WriteBack m_writeBack;
};
