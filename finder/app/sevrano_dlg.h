#pragma once
// `CSevranoDlg`: Sevrano's main window. It builds the controls of the camera list and forwards
// every click to the MainWindowController, which decides what the window shows. It owns the
// program's one `CBroadCaster`.
#include <QDialog>
#include <QPointer>

#include "discovery/broad_caster.h"
#include "finder/app/camera_list_model.h"
#include "finder/app/sevrano_dialogs.h"
#include "finder/core/main_window_controller.h"
#include "finder/core/setup_link.h"
#include "platform/qt/qt_dispatcher.h"
#include "platform/qt/qt_prompt.h"
#include "platform/qt/qt_timer_service.h"
#include "platform/qt/qt_url_opener.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

struct SevranoSetup {
    discovery::BroadCasterOptions broadCaster = discovery::BroadCasterOptions::Sevrano();
    finder::MainWindowTiming timing;
    // Null: Qt message boxes and the desktop's browser.
    platform::Prompt* prompt = nullptr;
    platform::UrlOpener* urls = nullptr;
    // The network-settings dialogs: their waits, and Yes/No questions (empty: a Qt message box).
    finder::IpChangeTiming ipChange;
    finder::IpChangeMultipleTiming ipChangeMultiple;
    std::function<bool(std::string_view)> ask;
    // The update dialog's ticks and its workers' waits.
    finder::CameraSetupTiming cameraSetup;
    finder::FirmwareTiming firmware;
};

class CSevranoDlg final : public QDialog,
                          private finder::MainWindowView,
                          private finder::CredentialStore {
public:
    explicit CSevranoDlg(SevranoSetup setup = {}, QWidget* parent = nullptr);
    ~CSevranoDlg() override;

    finder::MainWindowController& Controller() { return m_controller; }
    CameraListModel& Model() { return *m_model; }

private:
    void ShowFindCaption(std::string_view caption) override;
    void EnableListButtons(bool enabled) override;
    void ShowStatus(std::string_view text) override;
    void RowsAboutToBeReset() override { m_model->AboutToReset(); }
    void RowsReset() override { m_model->Reset(); }
    void RowAboutToBeAppended(int row) override { m_model->AboutToAppend(row); }
    void RowAppended(int) override { m_model->Appended(); }
    void RowsChanged(int first, int last) override { m_model->Changed(first, last); }
    void ShowSortIndicator(int column, bool ascending) override;
    int WindowHeight() const override { return height(); }
    int ScreenHeight() const override;
    void ResizeBy(int pixels) override { resize(width(), height() + pixels); }

    // The user id and password in use, kept by the controller and shown in the hidden edits.
    std::string UserId() const override { return m_controller.UserId(); }
    std::string Password() const override { return m_controller.UserPassword(); }
    void Store(const std::string& userId, const std::string& password) override;

    QPushButton* AddButton(int id, const char* text);
    void BuildControls();
    void ApplySortIndicator();
    int SelectedRow() const;
    void ShowPopup(const QPoint& position);

    platform::QtDispatcher m_dispatcher;
    platform::QtPrompt m_boxes;
    platform::QtUrlOpener m_desktop;
    platform::Prompt& m_prompt;
    platform::UrlOpener& m_urls;
    platform::QtTimerService m_timers;
    discovery::CBroadCaster m_BroadCaster;
    finder::BroadCasterLink m_link;
    SevranoDialogs m_dialogs;
    CameraListModel* m_model;
    finder::MainWindowController m_controller;

    QTableView* m_ctrlCameraList = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_find = nullptr;
    QPushButton* m_listButtons[4] = {};
    QLineEdit* m_userId = nullptr;
    QLineEdit* m_userPassword = nullptr;
    int m_sortColumn = -1;
    bool m_sortAscending = false;
};
