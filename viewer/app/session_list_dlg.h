#pragma once
// `CListConnectDlg`: the stored sessions and the cameras a Find hears, a thin Qt dialog over
// SessionListController. The caller reads Result() and Values() after exec() returns.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "discovery/broad_caster.h"
#include "platform/qt/qt_dispatcher.h"
#include "platform/qt/qt_timer_service.h"
#include "viewer/app/viewer_dialog_base.h"
#include "viewer/core/session_list_controller.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace viewer {

// After the controller's columns, the finder list shows one of its own: which rows' replies are
// in doubt.
inline constexpr int kFinderReply = kFinderColumnCount;
inline constexpr int kFinderListColumnCount = kFinderColumnCount + 1;

struct SessionListSetup {
    std::string baseFolder = CSessionStore::DefaultBaseFolder();
    discovery::BroadCasterOptions finder = discovery::BroadCasterOptions::Halvorin();
    SessionListTiming timing;
    // Message boxes; nothing: boxes over the dialog. Must outlive the dialog.
    platform::Prompt* prompt = nullptr;
    // Stand-ins for the modal question and the finder row's menu; nothing: the real ones.
    std::function<bool(std::string_view question)> askYesNo;
    std::function<SessionListDialogs::FinderChoice()> finderMenu;
    std::function<ConflictChoice(std::string_view question)> chooseVersion;
};

class CListConnectDlg final : public ViewerDialogBase,
                              private SessionListView,
                              private SessionListDialogs {
public:
    explicit CListConnectDlg(SessionListSetup setup = {}, QWidget* parent = nullptr);
    ~CListConnectDlg() override;

    SessionListController& Controller() { return *m_controller; }
    int Result() const { return m_controller->Result(); }
    const SessionResult& Values() const { return m_controller->Values(); }

    void reject() override;

private:
    // SessionListView
    void SetCaption(std::string_view caption) override;
    void InsertItem(int item, int parent, std::string_view text) override;
    void RemoveItem(int item) override;
    void SetItemText(int item, std::string_view text) override;
    void SelectItem(int item) override;
    void ExpandRoot() override;
    void FocusTree() override;
    void ClearFinderRows() override;
    void AppendFinderRow(const FinderRow& row) override;
    void MarkFinderRow(int row, std::string_view mark) override;
    void SetStatus(std::string_view text) override;
    void ShowStatus() override;
    void SetFindText(std::string_view text) override;
    void EndDialog(bool ok) override;
    // SessionListDialogs
    std::optional<ConnectValues> RunConnectDialog(ConnectMode mode, const ConnectValues& preset,
                                                  bool keepTyped) override;
    bool AskYesNo(std::string_view question) override;
    void ShowMessage(std::string_view text) override;
    FinderChoice ShowFinderMenu() override;
    ConflictChoice ChooseVersion(std::string_view question) override;

    void BuildControls();
    // Each finder column as wide as its title and the widest text it holds.
    void FitFinderColumns();
    // Widens the column, never narrows it, so the row's cell there is not cut.
    void WidenFinderColumn(int row, int column);
    void ShowTreeMenu(const QPoint& at);
    void ShowFinderRowMenu(const QPoint& at);

    SessionListSetup m_setup;
    platform::QtDispatcher m_dispatcher;
    platform::QtTimerService m_timers;
    std::unique_ptr<platform::Prompt> m_ownPrompt;
    platform::Prompt* m_prompt;
    std::unique_ptr<discovery::CBroadCaster> m_broadCaster;
    CSessionStore m_store;
    std::unique_ptr<SessionListController> m_controller;

    QTreeWidget* m_tree = nullptr;
    QTableWidget* m_finder = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_find = nullptr;
    std::map<int, QTreeWidgetItem*> m_items;
    bool m_ending = false;
};

}  // namespace viewer
