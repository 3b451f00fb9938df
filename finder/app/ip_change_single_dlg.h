/*
 * Declares the single-camera dialog as a QDialog that privately implements the controller's view
 * interface, so only the controller calls ShowStatus, EnableEditing, Focus and EndDialog. m_timers
 * is declared before m_controller, so it exists when the constructor passes it in. The widget
 * pointers stay null until BuildControls runs. The widgets are children of the dialog and are
 * freed with it.
 */
#pragma once
// `CIPChangeSingleDlg`: the network settings of one camera, a thin Qt dialog over
// IpChangeSingleController. Mode 1 sends the change itself; modes 2 and 3 return the values.
#include <QDialog>

#include "finder/core/ip_change_single_controller.h"
#include "platform/qt/qt_timer_service.h"

namespace platform {
class IpAddressEdit;
}
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CIPChangeSingleDlg final : public QDialog, private finder::IpChangeSingleView {
public:
    CIPChangeSingleDlg(finder::IpChangeSetup setup, finder::CredentialStore& credentials,
                       platform::Prompt& prompt, finder::IpChangeTiming timing = {},
                       QWidget* parent = nullptr);
    ~CIPChangeSingleDlg() override;

    finder::IpChangeSingleController& Controller() { return m_controller; }
    // What the controls hold now.
    finder::IpChangeInput Input() const;

    void reject() override;

private:
    void ShowStatus(std::string_view text) override;
    void EnableEditing(bool enabled) override;
    void Focus(int controlId) override;
    void EndDialog(bool ok) override;

    void BuildControls();
    void ApplyEnabling();

    platform::QtTimerService m_timers;
    finder::IpChangeSingleController m_controller;
    // The last state from EnableEditing. ApplyEnabling combines it with the checked options, so
    // toggles cannot re-enable controls while editing is off.
    bool m_editing = true;
    // Set once EndDialog runs. From then on, reject closes the dialog instead of going to the
    // controller.
    bool m_ending = false;

    platform::IpAddressEdit* m_ipAddress = nullptr;
    platform::IpAddressEdit* m_subnetMask = nullptr;
    platform::IpAddressEdit* m_gateway = nullptr;
    QRadioButton* m_dynamic = nullptr;
    QRadioButton* m_static = nullptr;
    QLineEdit* m_webPort = nullptr;
    QLineEdit* m_streamPort = nullptr;
    QLineEdit* m_userId = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_status = nullptr;
    QLineEdit* m_lastAddress = nullptr;
    QComboBox* m_step = nullptr;
    QCheckBox* m_sameValue = nullptr;
    QPushButton* m_button1 = nullptr;
};
