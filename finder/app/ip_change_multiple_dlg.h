/*
 * Declares the batch dialog, which privately implements the controller's view interface so that
 * only the controller calls the overrides. Through them it refreshes rows, enables buttons, edits
 * one camera's values, asks questions and closes. m_setup and m_timers are declared before
 * m_controller, so the language constructs them first. That lets the constructor hand both to the
 * controller. The table and button pointers stay null until the constructor builds them, and they
 * belong to the dialog as children.
 */
#pragma once
// `CIPChangeMultipleDlg`: the network settings of several cameras, a thin Qt dialog over
// IpChangeMultipleController. Row edits and the batch open `CIPChangeSingleDlg`.
#include <QDialog>
#include <functional>

#include "finder/core/ip_change_multiple_controller.h"
#include "platform/qt/qt_timer_service.h"

class QPushButton;
class QTableWidget;

// Settings shared by the single and multiple dialogs, copied by value into each dialog and into
// SevranoDialogs. The pointed-to prompt, credentials and link are shared, not copied, so they must
// outlive every copy.
struct IpChangeDialogsSetup {
    platform::Prompt* prompt = nullptr;              // must be set
    finder::CredentialStore* credentials = nullptr;  // must be set
    finder::SetupLink* link = nullptr;
    // Yes/No questions; empty: a Qt message box.
    std::function<bool(std::string_view)> ask;
    // single is the timing passed to each single-camera dialog opened from here; multiple is the
    // timing for the batch controller.
    finder::IpChangeTiming single;
    finder::IpChangeMultipleTiming multiple;
};

class CIPChangeMultipleDlg final : public QDialog, private finder::IpChangeMultipleView {
public:
    CIPChangeMultipleDlg(const IpChangeDialogsSetup& setup,
                         const std::vector<finder::ListedCamera>& cameras,
                         std::vector<finder::ListedAddress> listed,
                         finder::IpChangeMultipleController::WriteBack writeBack, int extraHeight,
                         QWidget* parent = nullptr);
    ~CIPChangeMultipleDlg() override;

    finder::IpChangeMultipleController& Controller() { return m_controller; }
    QTableWidget* List() const { return m_list; }

    void reject() override;

private:
    void RowChanged(int row) override;
    void EnableButtons(bool enabled) override;
    std::optional<finder::IpChangeValues> EditSettings(const finder::IpChangeSetup& setup) override;
    bool AskYesNo(std::string_view question) override;
    void EndDialog(bool ok) override;

    IpChangeDialogsSetup m_setup;
    platform::QtTimerService m_timers;
    finder::IpChangeMultipleController m_controller;
    QTableWidget* m_list = nullptr;
    QPushButton* m_buttons[3] = {};
    bool m_ending = false;
};
