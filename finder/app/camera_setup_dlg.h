#pragma once
// `CCameraSetupDlg`: firmware update and reboot of the main list's checked cameras, a thin Qt
// dialog over finder::CameraSetupController.
#include <QDialog>
#include <functional>
#include <string_view>
#include <vector>

#include "finder/core/camera_setup_controller.h"
#include "platform/qt/qt_timer_service.h"

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

struct CameraSetupDlgSetup {
    platform::Prompt* prompt = nullptr;          // must be set
    platform::Dispatcher* dispatcher = nullptr;  // must be set
    finder::SetupLink* link = nullptr;
    // Yes/No questions; empty: a Qt message box.
    std::function<bool(std::string_view)> ask;
    finder::CameraSetupTiming timing;
    finder::FirmwareTiming firmware;
};

class CCameraSetupDlg final : public QDialog, private finder::CameraSetupView {
public:
    CCameraSetupDlg(const CameraSetupDlgSetup& setup, const std::vector<finder::CameraRow>& cameras,
                    int mainListRows, QWidget* parent = nullptr);
    ~CCameraSetupDlg() override;

    finder::CameraSetupController& Controller() { return *m_controller; }
    QTableWidget* List() const { return m_list; }

    void reject() override;

private:
    void RowChanged(int row) override;
    void RowsReset() override;
    // Each text column as wide as its title and its widest text.
    void FitColumns();
    void AppendLog(std::string_view text) override;
    void EnableButtons(bool enabled) override;
    bool AskYesNo(std::string_view question) override;
    std::optional<finder::UpdateFiles> ChooseFiles() override;
    std::optional<finder::AddressRangeChoice> ChooseAddressRange() override;
    std::optional<finder::Credentials> EditCredentials(const finder::Credentials& current) override;
    void EndDialog() override;

    CameraSetupDlgSetup m_setup;
    platform::QtTimerService m_timers;
    QTableWidget* m_list = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_reboot = nullptr;
    bool m_filling = false;
    bool m_ending = false;
    // Last: its workers go before the widgets they report to.
    std::unique_ptr<finder::CameraSetupController> m_controller;
};
