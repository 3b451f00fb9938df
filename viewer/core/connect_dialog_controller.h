#pragma once
// `CConnectDialog` without a toolkit: one camera's connect values with or without a session name,
// as quick connect, session editor, or connect and add form for a camera the finder listed. The
// Qt dialog lays itself out from OnInitDialog's answer and asks Validate before it closes.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace viewer {

enum class ConnectMode : int { kQuick = 0, kNew = 1, kProperties = 2, kAdd = 3, kConnect = 4 };

// Control ids of the connect dialog; the Qt layer uses them as object names.
namespace connect_id {
inline constexpr int kProtocolLabel = 1001;
inline constexpr int kAddressLabel = 1002;
inline constexpr int kPortLabel = 1003;
inline constexpr int kStreamLabel = 1004;
inline constexpr int kIdLabel = 1005;
inline constexpr int kPasswordLabel = 1006;
inline constexpr int kProtocol = 1007;
inline constexpr int kPort = 1008;
inline constexpr int kAddress = 1009;
inline constexpr int kStream = 1010;
inline constexpr int kId = 1011;
inline constexpr int kPassword = 1012;
inline constexpr int kRun = 1013;
inline constexpr int kCancel = 1014;
inline constexpr int kTest = 1015;
inline constexpr int kNameLabel = 1023;
inline constexpr int kName = 1024;
inline constexpr int kHiddenCombo = 1025;
inline constexpr int kHiddenAdd = 1029;
}  // namespace connect_id

inline constexpr std::array<const char*, 3> kStreamNames = {"stream1", "stream2", "stream3"};
inline constexpr char kProtocolName[] = "RTP over RTSP (TCP)";
inline constexpr char kQuickSessionName[] = "QUICK";

// The dialog's strings, preset by the caller and read back after OK.
struct ConnectValues {
    std::string ip;
    std::string port;
    std::string user;
    std::string password;
    std::string stream;
    std::string name;

    bool operator==(const ConnectValues&) const = default;
};

using Octets = std::array<int, 4>;

// What the dialog's controls hold when it is validated.
struct ConnectForm {
    Octets address{};
    int addressFields = 4;  // how many of the four numbers hold a value
    int streamIndex = 0;
    std::string port;
    std::string user;
    std::string password;
    std::string name;
};

// How the dialog opens.
struct ConnectLayout {
    std::string caption;
    std::string runText;
    bool nameVisible = true;  // hidden: the dialog is 30 px shorter
    bool nameReadOnly = false;
    std::optional<Octets> address;  // nothing: the fields stay blank
    int streamIndex = 0;
    ConnectForm form;  // what goes into the controls
    int focus = 0;     // a control id
};

struct ConnectFailure {
    std::string message;
    int field = 0;  // the control that takes the focus
};

// The longest host, ID, password or stream the connection block holds.
inline constexpr size_t kMaxConnectText = 63;

// A port as the user typed it: digits only (spaces around them allowed), 1 to 65535.
std::optional<int> PortNumber(std::string_view text);

// Texts the connection cannot take as they are, the failure naming the field: an ID or
// password longer than the connection block holds.
std::optional<ConnectFailure> CheckCredentialLengths(std::string_view user,
                                                     std::string_view password);

// "a.b.c.d" as the address control shows it: each dot-separated field cut to four characters,
// read as a decimal number and taken modulo 256; missing fields read as 0.
Octets SplitAddress(std::string_view ip);

class ConnectDialogController {
public:
    // retry: quick and new modes open with the preset (what the user typed for a connect or an
    // add that failed) instead of their defaults.
    ConnectDialogController(ConnectMode mode, ConnectValues preset = {}, bool retry = false);

    ConnectLayout OnInitDialog();
    // The failure to show (then focus its field), or nothing when the dialog may end with OK.
    std::optional<ConnectFailure> Validate(const ConnectForm& form);

    ConnectMode Mode() const { return m_mode; }
    const ConnectValues& Values() const { return m_values; }
    int Quick() const { return m_quick; }
    int Protocol() const { return m_protocol; }

private:
    ConnectMode m_mode;
    ConnectValues m_values;
    bool m_retry = false;
    int m_protocol = 0;
    int m_quick = 0;
    // The address the control opened with, and whether it shows the preset text as it is (a
    // host name or a malformed text does not survive the four fields).
    Octets m_shownAddress{};
    bool m_addressShownAsIs = true;
};

}  // namespace viewer
