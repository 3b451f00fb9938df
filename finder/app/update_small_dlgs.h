#pragma once
// The update dialog's three small dialogs: `CAuthDlg` (user id and password), `CIPAddDlg` (a range
// of addresses and a board type for cameras the finder does not see) and `CUpdateFileSetDlg` (up
// to three firmware files). Their checks live in finder/core/small_dialog_rules.h.
#include <QDialog>
#include <array>
#include <string>

#include "finder/core/camera_setup_controller.h"
#include "platform/ui/prompt.h"

namespace platform {
class IpAddressEdit;
}
class QComboBox;
class QLineEdit;

namespace update_small_id {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kPassword = 1040;  // CAuthDlg
inline constexpr int kUserId = 1061;
inline constexpr int kStartAddress = 1065;  // CIPAddDlg
inline constexpr int kLastAddress = 1066;
inline constexpr int kBoardType = 1068;
inline constexpr int kPath1 = 1053;  // CUpdateFileSetDlg
inline constexpr int kPath2 = 1040;
inline constexpr int kPath3 = 1054;
inline constexpr int kBrowse1 = 1055;
inline constexpr int kBrowse2 = 1045;
inline constexpr int kBrowse3 = 1056;
}  // namespace update_small_id

class CAuthDlg final : public QDialog {
public:
    CAuthDlg(const finder::Credentials& current, platform::Prompt& prompt,
             QWidget* parent = nullptr);
    finder::Credentials Value() const;
    void accept() override;

private:
    platform::Prompt& m_prompt;
    QLineEdit* m_id = nullptr;
    QLineEdit* m_password = nullptr;
};

class CIPAddDlg final : public QDialog {
public:
    explicit CIPAddDlg(platform::Prompt& prompt, QWidget* parent = nullptr);
    const finder::AddressRangeChoice& Value() const { return m_value; }
    void accept() override;

private:
    platform::Prompt& m_prompt;
    platform::IpAddressEdit* m_address = nullptr;
    QLineEdit* m_last = nullptr;
    QComboBox* m_board = nullptr;
    finder::AddressRangeChoice m_value;
};

class CUpdateFileSetDlg final : public QDialog {
public:
    explicit CUpdateFileSetDlg(platform::Prompt& prompt, QWidget* parent = nullptr);
    const finder::UpdateFiles& Value() const { return m_value; }
    void accept() override;

private:
    void Browse(int which);

    platform::Prompt& m_prompt;
    std::array<QLineEdit*, 3> m_paths{};
    finder::UpdateFiles m_value;
};
