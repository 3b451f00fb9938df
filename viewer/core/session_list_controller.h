#pragma once
// `CListConnectDlg` without a toolkit: the stored sessions as a tree with their commands, and the
// cameras a Find hears on the local network as a list to connect to or add from. The Qt dialog
// mirrors the tree and list it is told about and forwards clicks and menu choices.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broad_caster.h"
#include "discovery/found_camera_table.h"
#include "platform/ui/timer_service.h"
#include "viewer/core/connect_dialog_controller.h"
#include "viewer/core/session_store.h"

namespace viewer {

// Control and menu ids of the session list; the Qt layer uses them as object names.
namespace session_list_id {
inline constexpr int kTree = 1016;
inline constexpr int kNewSession = 1017;
inline constexpr int kQuickConnect = 1018;
inline constexpr int kDelete = 1019;
inline constexpr int kProperties = 1020;
inline constexpr int kConnect = 1021;
inline constexpr int kClose = 1022;
inline constexpr int kFind = 1026;
inline constexpr int kFinderList = 1027;
inline constexpr int kStatus = 1028;
inline constexpr int kMenuConnect = 32781;
inline constexpr int kMenuDelete = 32782;
inline constexpr int kMenuProperties = 32783;
inline constexpr int kMenuNewSession = 32784;
inline constexpr int kMenuFinderConnect = 32790;
inline constexpr int kMenuFinderAdd = 32791;
}  // namespace session_list_id

enum FinderColumn : int { kFinderIndex, kFinderMac, kFinderIp, kFinderPort, kFinderColumnCount };

struct FinderColumnLayout {
    const char* title;
    int width;  // 0: hidden
    bool rightAligned;
};

inline constexpr std::array<FinderColumnLayout, kFinderColumnCount> kFinderColumns = {{
    {"Index", 40, true},
    {"Mac Address", 0, false},
    {"IP Address", 100, false},
    {"Stream Port", 70, false},
}};

using FinderRow = std::array<std::string, kFinderColumnCount>;

// Tree items are numbered by the controller; the root is kRootItem.
inline constexpr int kRootItem = 0;

// What the dialog shows.
class SessionListView {
public:
    virtual ~SessionListView() = default;
    virtual void SetCaption(std::string_view caption) = 0;
    virtual void InsertItem(int item, int parent, std::string_view text) = 0;
    virtual void RemoveItem(int item) = 0;
    virtual void SetItemText(int item, std::string_view text) = 0;
    // Selects the item and scrolls it into view.
    virtual void SelectItem(int item) = 0;
    virtual void ExpandRoot() = 0;
    virtual void FocusTree() = 0;
    virtual void ClearFinderRows() = 0;
    virtual void AppendFinderRow(const FinderRow& row) = 0;
    // What is wrong with a listed camera's replies ("(reply came from 198.51.100.9)"), shown with
    // it.
    virtual void MarkFinderRow(int row, std::string_view mark) {
        (void)row;
        (void)mark;
    }
    virtual void SetStatus(std::string_view text) = 0;
    virtual void ShowStatus() = 0;
    virtual void SetFindText(std::string_view text) = 0;
    // Ends the modal dialog (OK or Cancel).
    virtual void EndDialog(bool ok) = 0;
};

// The modal windows the session list opens.
class SessionListDialogs {
public:
    enum class FinderChoice { kNone, kAdd, kConnect };
    virtual ~SessionListDialogs() = default;
    // The connect dialog in mode, preset; its values after OK, nothing after Cancel. keepTyped:
    // the preset is what the user typed before, shown as it is in every mode.
    virtual std::optional<ConnectValues> RunConnectDialog(ConnectMode mode,
                                                          const ConnectValues& preset,
                                                          bool keepTyped) = 0;
    // A question with Yes and No and the exclamation icon; true for Yes.
    virtual bool AskYesNo(std::string_view question) = 0;
    virtual void ShowMessage(std::string_view text) = 0;
    // Menu 182 at the cursor, waited for.
    virtual FinderChoice ShowFinderMenu() = 0;
    // A question with two answers: keep this window's values, or take the other window's.
    virtual ConflictChoice ChooseVersion(std::string_view question) = 0;
};

// What the main window connects with when the dialog ends to connect.
struct SessionResult {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string stream;
    std::string name;
    int protocol = 0;

    bool operator==(const SessionResult&) const = default;
};

struct SessionListTiming {
    int findTickMs = 1000;
    discovery::FoundCameraLimits found;
};

class SessionListController final : public discovery::ReceiveTarget {
public:
    static constexpr int kFindTimer = 1;
    static constexpr int kFindSeconds = 10;
    enum class TreeMenu { kRoot, kItem };

    SessionListController(SessionListView& view, SessionListDialogs& dialogs, CSessionStore& store,
                          discovery::CBroadCaster& broadCaster, platform::TimerService& timers,
                          SessionListTiming timing = {});
    ~SessionListController();
    SessionListController(const SessionListController&) = delete;
    SessionListController& operator=(const SessionListController&) = delete;

    void OnInitDialog();
    // The dialog is going away: the search ends and the receiver stops. Again, it does nothing.
    void OnDestroy();

    void OnSelectItem(int item) { m_selected = item; }
    TreeMenu MenuFor(int item) const {
        return item == kRootItem ? TreeMenu::kRoot : TreeMenu::kItem;
    }
    void OnNewSession();
    void OnQuickConnect();
    void OnDelete();
    void OnProperties();
    void OnConnect();
    void OnClose();

    void OnFind();
    void OnReceiveData(std::span<const uint8_t> datagram) override;
    void OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) override;
    void OnFinderDoubleClick(int row);
    void OnFinderContextMenu(int row);

    bool Searching() const { return m_searching; }
    int Result() const { return m_bResult; }
    const SessionResult& Values() const { return m_result; }
    const std::vector<FinderRow>& FinderRows() const { return m_rows; }
    // The mark of a finder row, "" for none.
    std::string FinderRowMark(int row) const;
    const std::string& Status() const { return m_status; }
    const std::string& FindText() const { return m_findText; }
    int SelectedItem() const { return m_selected; }
    // The text of a tree item, empty for one that is not there.
    std::string ItemText(int item) const;
    int SecondsLeft() const { return m_nSecondsLeft; }
    bool Done() const { return m_bDone; }

private:
    // Items keep their session's name: cut back out of "name (host)" it would come out wrong
    // for a host text holding " (".
    struct Item {
        int id;
        std::string name;
        std::string text;
    };

    void OnFindTimer();
    void TakeFindReply(std::span<const uint8_t> datagram, std::optional<in_addr> source);
    void EndSearch();
    void NotePortShared();
    void SetStatus(std::string text);
    void SetFindText(std::string text);
    int InsertSessionItem(const std::string& name, const std::string& host);
    void RemoveTreeItem(int item);
    // Items whose session the store no longer holds (deleted in another window) go.
    void DropItemsGoneFromStore();
    std::optional<std::string> SelectedName() const;
    // Adds a session made from the values and its item; what the store refuses is shown.
    bool AddSession(const ConnectValues& values);
    // Adds from values, opening the dialog in mode again with what was typed each time the
    // store refuses them, until one is added or the dialog is cancelled.
    void AddUntilTakenOrCancelled(ConnectMode mode, ConnectValues values);
    // A doubtful row is asked about first, naming the doubt and the action ("Connect"); true
    // for a row without doubt or a Yes.
    bool UseFinderRow(int row, std::string_view action);
    // The row's address and port, for the connect dialog.
    ConnectValues FinderPreset(int row) const;
    // The connect dialog filled from a finder row, once UseFinderRow lets it.
    void ConnectFromFinder(int row);
    void AddFromFinder(int row);
    void TakeResult(const ConnectValues& values);

    SessionListView& m_view;
    SessionListDialogs& m_dialogs;
    CSessionStore& m_store;
    discovery::CBroadCaster& m_broadCaster;
    platform::TimerService& m_timers;
    SessionListTiming m_timing;

    std::vector<Item> m_items;  // under the root, in order
    int m_nextItem = kRootItem + 1;
    int m_selected = kRootItem;

    SessionResult m_result;
    int m_bResult = 0;

    std::vector<FinderRow> m_rows;
    // The rows' cameras in the same order, with where their replies came from.
    discovery::FoundCameraTable m_found;
    // Another holder of the port seen during the last Find, as the status says it.
    std::string m_portWarning;
    int m_nRowCount = 0;
    int m_nSecondsLeft = 0;
    bool m_bDone = true;
    bool m_searching = false;
    bool m_destroyed = false;
    std::string m_status;
    std::string m_findText = "Find";
};

}  // namespace viewer
