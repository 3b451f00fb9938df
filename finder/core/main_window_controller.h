#pragma once
// The behaviour of Sevrano's main window (`CSevranoDlg`) without a toolkit: the camera list that
// a Find fills from the replies, its countdown, sorting, check marks and resizing, and the doors
// to the network-settings and update dialogs. The Qt window only shows what it is told and
// forwards clicks.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broad_caster.h"
#include "discovery/found_camera_table.h"
#include "platform/ui/prompt.h"
#include "platform/ui/timer_service.h"
#include "platform/ui/url_opener.h"

namespace finder {

inline constexpr char kSevranoVersion[] = "1.4.9";

// What the cameras' protocol exposes, which no change on this side can hide: said where the user
// decides to use the tool.
inline constexpr char kTrustedNetworkNotice[] =
    "Use Sevrano on a trusted network only. Every network change, reboot and update sends the "
    "camera's user ID and an unsalted MD5 digest of the ID and password to the whole local "
    "network, and a firmware upload puts the ID and password in a plain HTTP address: anyone "
    "on the network can recover the camera's password from what is sent. Any host can also "
    "answer a search in a camera's name; the list marks answers that disagree.";

enum CameraColumn : int {
    kColumnIndex,
    kColumnMac,
    kColumnIpAddress,
    kColumnSubnetMask,
    kColumnGateway,
    kColumnIpMode,
    kColumnWebPort,
    kColumnStreamPort,
    kColumnType,
    kColumnSwVersion,
    kColumnCount
};

struct CameraColumnLayout {
    const char* title;
    int width;  // 0: hidden
    bool rightAligned;
};

inline constexpr std::array<CameraColumnLayout, kColumnCount> kCameraColumns = {{
    {"Index", 40, true},
    {"Mac Address", 110, false},
    {"IP Address", 100, false},
    {"Subnet Mask", 100, false},
    {"Gateway", 100, false},
    {"IP Mode", 60, false},
    {"Web Port", 60, false},
    {"Stream Port", 70, false},
    {"Type", 0, false},
    {"SW Ver", 135, false},
}};

// Control ids of the main window; the Qt layer uses them as object names.
namespace sevrano_id {
inline constexpr int kOk = 1;
inline constexpr int kClose = 2;
inline constexpr int kFind = 1001;
inline constexpr int kSelectAll = 1002;
inline constexpr int kClearAll = 1003;
inline constexpr int kListClear = 1004;
inline constexpr int kChange = 1005;
inline constexpr int kCameraList = 1028;
inline constexpr int kUserId = 1039;
inline constexpr int kUserPassword = 1040;
inline constexpr int kStatus = 1041;
inline constexpr int kAboutVersion = 1042;
inline constexpr int kUp = 1044;
inline constexpr int kDown = 1045;
inline constexpr int kUpdate = 1046;
inline constexpr int kWebPage = 1049;
}  // namespace sevrano_id

struct CameraRow {
    std::array<std::string, kColumnCount> texts;
    bool checked = false;
    int itemData = 0;  // the row's position before the last sort
    // What is wrong with the replies for this MAC ("(reply came from 198.51.100.9)"), or "".
    std::string mark;
};

// What the window shows. Structural changes come in pairs so that a model can announce them.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    virtual void ShowFindCaption(std::string_view caption) = 0;
    // "Select All", "Clear All", "List Clear" and "Change" together.
    virtual void EnableListButtons(bool enabled) = 0;
    virtual void ShowStatus(std::string_view text) = 0;
    virtual void RowsAboutToBeReset() = 0;
    virtual void RowsReset() = 0;
    virtual void RowAboutToBeAppended(int row) = 0;
    virtual void RowAppended(int row) = 0;
    virtual void RowsChanged(int first, int last) = 0;
    // column -1 clears the arrows of every header.
    virtual void ShowSortIndicator(int column, bool ascending) = 0;
    virtual int WindowHeight() const = 0;
    virtual int ScreenHeight() const = 0;
    // Grows (or with a negative value shrinks) the window and the list, moving the controls
    // below the list with them.
    virtual void ResizeBy(int pixels) = 0;
};

// A camera's network settings as the list holds them; mode 1 static, 2 dynamic.
struct CameraSettings {
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    int mode = 1;
    std::string webPort;
    std::string streamPort;
};

// A checked row of the list as the multiple-camera dialog takes it: its position in the list and
// its columns "Mac Address" to "Stream Port".
struct ListedCamera {
    int listRow = 0;
    std::array<std::string, kColumnStreamPort + 1> texts;
};

// A camera of the list as a new address is checked against it: its row (the list numbers rows
// from 1), its MAC and the address the list shows.
struct ListedAddress {
    int listRow = 0;
    std::string mac;
    std::string ipAddress;
};

// The dialogs the main window opens modally.
class SetupDialogs {
public:
    virtual ~SetupDialogs() = default;
    // The settings the list shows from now on: those written back on OK, or what the camera's
    // confirmation said it holds when it took another change than asked; nothing when the
    // dialog was cancelled otherwise. listed is the whole list, which no new address may collide
    // with.
    virtual std::optional<CameraSettings> ChangeOne(const std::string& mac,
                                                    const CameraSettings& current,
                                                    const std::vector<ListedAddress>& listed) = 0;
    // Confirmed settings come back through MainWindowController::WriteBack while it is open.
    virtual void ChangeSeveral(const std::vector<ListedCamera>& cameras,
                               const std::vector<ListedAddress>& listed, int heightGrowth) = 0;
    // The update dialog over the checked rows, in list order; listRows is the list's length.
    virtual void Update(const std::vector<CameraRow>& checkedRows, int listRows) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(std::string_view question) = 0;
};

struct MainWindowTiming {
    int findTickMs = 1000;
    discovery::FoundCameraLimits found;
};

// Negative, zero or positive as a sorts before, with or after b in the column, ascending.
int CompareCameraTexts(int column, std::string_view a, std::string_view b);

// "http://IP:PORT" when the texts are a dotted quad and a port number, else nothing.
std::optional<std::string> CameraWebAddress(std::string_view ipAddress, std::string_view webPort);

class MainWindowController final : public discovery::ReceiveTarget {
public:
    static constexpr int kFindTimer = 1;
    static constexpr int kFindSeconds = 10;
    static constexpr int kResizeStep = 100;
    static constexpr size_t kFindReplyLength = 124;

    MainWindowController(MainWindowView& view, discovery::CBroadCaster& broadCaster,
                         platform::TimerService& timers, platform::Prompt& prompt,
                         platform::UrlOpener& urls, SetupDialogs& dialogs,
                         MainWindowTiming timing = {});
    ~MainWindowController();
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    void OnInitDialog(int windowHeight);
    // The window is going away: the receiver is stopped. Called again, it does nothing.
    void OnDestroy();

    void OnFind();
    void OnSelectAll();
    void OnClearAll();
    void OnListClear();
    void OnChange();
    void OnUpdate();
    void OnRowDoubleClick(int row);
    void OnColumnClick(int column);
    void OnUp();
    void OnDown();
    void SetChecked(int row, bool checked);

    // The popup menu for the selected row (-1 for none): nothing when no menu shows; otherwise
    // the web address that "Open web page" opens, when the row's texts make one.
    struct Popup {
        std::optional<std::string> webAddress;
    };
    std::optional<Popup> PopupFor(int row) const;
    void OnOpenWebPage(int row);
    void OnIpChange(int row);

    void OnReceiveData(std::span<const uint8_t> datagram) override;
    void OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) override;

    const std::vector<CameraRow>& Rows() const { return m_rows; }
    const std::string& FindCaption() const { return m_findCaption; }
    bool Searching() const;
    const std::string& StatusText() const { return m_status; }
    bool ListButtonsEnabled() const { return m_listButtonsEnabled; }
    int FoundCount() const { return m_nFoundCount; }
    int SortColumn() const { return m_nSortColumn; }
    bool SortAscending() const { return m_bSortAscending; }
    const std::string& UserId() const { return m_strUserID; }
    const std::string& UserPassword() const { return m_strUserPassword; }
    void SetCredentials(std::string userId, std::string password);
    // A confirmed setting into a column of a row, which must still hold the camera of that MAC.
    void WriteBack(int row, std::string_view mac, int column, const std::string& text);
    discovery::CBroadCaster& BroadCaster() { return m_broadCaster; }

private:
    void OnFindTimer();
    void TakeReply(std::span<const uint8_t> datagram, std::optional<in_addr> source);
    void SearchStop();
    void NotePortShared();
    void SetFindCaption(std::string caption);
    void EnableListButtons(bool enabled);
    void SetStatus(std::string text);
    void DeleteAllRows();
    void OpenSingleChange(int row);
    // Shows the table's present marks on these of its rows, wherever the list has them.
    void RemarkRows(const std::vector<size_t>& found);
    // A camera now answers from this address: its row and the rows sharing either address are
    // marked again, and the status names the doubts left.
    void Readdressed(const std::string& mac, const std::string& address);
    std::vector<ListedAddress> ListedAddresses() const;

    MainWindowView& m_view;
    discovery::CBroadCaster& m_broadCaster;
    platform::TimerService& m_timers;
    platform::Prompt& m_prompt;
    platform::UrlOpener& m_urls;
    SetupDialogs& m_dialogs;
    const MainWindowTiming m_timing;

    std::vector<CameraRow> m_rows;
    // Every MAC heard since the last Find, with where its replies came from; the rows follow it.
    discovery::FoundCameraTable m_found;
    // Another holder of the port seen during the last Find, as the status says it.
    std::string m_portWarning;
    int m_nFoundCount = 0;
    std::string m_strUserID = "admin";
    std::string m_strUserPassword = "brelk";
    int m_nFindCountdown = 0;
    int m_nInitialHeight = 0;
    int m_nSortColumn = 0;
    bool m_bSortAscending = false;

    std::string m_findCaption = "Find";
    std::string m_status;
    bool m_listButtonsEnabled = true;
    bool m_destroyed = false;
};

}  // namespace finder
