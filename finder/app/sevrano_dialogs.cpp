/*
 * Opens the dialogs the main window's controller asks for. Each method builds its dialog on the
 * stack, runs it modally and returns only after it closes. The single-camera dialog always opens
 * in change mode with the window's link and prompt. Yes/No questions go to the injected ask
 * function when one is set, else to a Qt message box.
 */
#include "finder/app/sevrano_dialogs.h"

#include "finder/app/ip_change_single_dlg.h"

#include <QMessageBox>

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
    // Accepted values win only when the dialog was both accepted and its controller holds an
    // accepted result. Otherwise the controller's Held value is returned, which may be empty.
    if (dialog.exec() == QDialog::Accepted && dialog.Controller().Accepted()) {
        return dialog.Controller().Accepted()->settings;
    }
    return dialog.Controller().Held();
}

bool SevranoDialogs::AskYesNo(std::string_view question) {
    if (m_setup.ask) {
        return m_setup.ask(question);
    }
    QMessageBox box(QMessageBox::Question,
                    m_parent != nullptr ? m_parent->windowTitle() : QString(),
                    QString::fromLatin1(question.data(), static_cast<qsizetype>(question.size())),
                    QMessageBox::Yes | QMessageBox::No, m_parent);
    // Plain text keeps a question containing angle brackets or ampersands from being read as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void SevranoDialogs::ChangeSeveral(const std::vector<finder::ListedCamera>& cameras,
                                   const std::vector<finder::ListedAddress>& listed,
                                   int heightGrowth) {
    // Nothing is returned: the batch dialog's changes reach the list through the write-back
    // callback set by SetWriteBack.
    CIPChangeMultipleDlg dialog(m_setup, cameras, listed, m_writeBack, heightGrowth, m_parent);
    dialog.exec();
}

void SevranoDialogs::Update(const std::vector<finder::CameraRow>& checkedRows, int listRows) {
    CCameraSetupDlg dialog(m_update, checkedRows, listRows, m_parent);
    dialog.exec();
}
