#include "finder/app/sevrano_dialogs.h"

#include "finder/app/ip_change_single_dlg.h"

std::optional<finder::CameraSettings> SevranoDialogs::ChangeOne(
    const std::string& mac, const finder::CameraSettings& current,
    const std::vector<finder::ListedAddress>& listed) {
    finder::IpChangeSetup setup;
    setup.mode = finder::IpChangeMode::kChange;
    setup.mac = mac;
    setup.settings = current;
    setup.link = m_setup.link;
    setup.listed = listed;
    CIPChangeSingleDlg dialog(std::move(setup), *m_setup.credentials, *m_setup.prompt,
                              m_setup.single, m_parent);
    if (dialog.exec() != QDialog::Accepted || !dialog.Controller().Accepted()) {
        return std::nullopt;
    }
    return dialog.Controller().Accepted()->settings;
}

void SevranoDialogs::ChangeSeveral(const std::vector<finder::ListedCamera>& cameras,
                                   const std::vector<finder::ListedAddress>& listed,
                                   int heightGrowth) {
    CIPChangeMultipleDlg dialog(m_setup, cameras, listed, m_writeBack, heightGrowth, m_parent);
    dialog.exec();
}

void SevranoDialogs::Update(const std::vector<finder::CameraRow>& checkedRows, int listRows) {
    CCameraSetupDlg dialog(m_update, checkedRows, listRows, m_parent);
    dialog.exec();
}
