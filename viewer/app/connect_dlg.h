#pragma once
// `CConnectDialog`: one camera's connect values, a thin Qt dialog over ConnectDialogController.
// The caller reads Values() after exec() returns Accepted.
#include <QString>
#include <memory>

#include "platform/ui/prompt.h"
#include "viewer/app/viewer_dialog_base.h"
#include "viewer/core/connect_dialog_controller.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace platform {
class IpAddressEdit;
}

namespace viewer {

class CConnectDialog final : public ViewerDialogBase {
public:
    // prompt shows the validation messages; nothing: message boxes over this dialog. retry:
    // quick and new modes open with the preset instead of their defaults.
    CConnectDialog(ConnectMode mode, ConnectValues preset, platform::Prompt* prompt = nullptr,
                   QWidget* parent = nullptr, bool retry = false);
    ~CConnectDialog() override;

    const ConnectValues& Values() const { return m_controller.Values(); }
    ConnectDialogController& Controller() { return m_controller; }
    // What the controls hold now.
    ConnectForm Form() const;

private:
    void BuildControls(const ConnectLayout& layout);
    void OnRun();

    ConnectDialogController m_controller;
    std::unique_ptr<platform::Prompt> m_ownPrompt;
    platform::Prompt* m_prompt;

    QComboBox* m_protocol = nullptr;
    platform::IpAddressEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QComboBox* m_stream = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_name = nullptr;
};

}  // namespace viewer
