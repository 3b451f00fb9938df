#pragma once
// The behaviour of `CIPChangeSingleDlg`, the network settings of one camera, without a toolkit:
// the checks of what the operator typed, the request it sends in mode 1, the wait for the
// camera's reply and the confirmation by a find request. Modes 2 and 3 only check and return the
// values to the multiple-camera dialog.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "discovery/result.h"
#include "finder/core/main_window_controller.h"
#include "finder/core/setup_link.h"
#include "platform/ui/prompt.h"
#include "platform/ui/timer_service.h"

namespace finder {

enum class IpChangeMode : int {
    kChange = 1,   // one camera from the main window: sends and waits
    kEditRow = 2,  // one row of the multiple-camera dialog
    kBatch = 3,    // the batch values of the multiple-camera dialog
};

// Control ids of the dialog; the Qt layer uses them as object names.
namespace ip_change_id {
inline constexpr int kButton1 = 1;
inline constexpr int kCancel = 2;
inline constexpr int kWebPort = 1006;
inline constexpr int kStreamPort = 1007;
inline constexpr int kGateway = 1008;
inline constexpr int kSubnetMask = 1009;
inline constexpr int kIpAddress = 1010;
inline constexpr int kUserId = 1011;
inline constexpr int kPassword = 1012;
inline constexpr int kDynamic = 1014;
inline constexpr int kAddressGroup = 1015;
inline constexpr int kStatic = 1017;
inline constexpr int kStatus = 1026;
inline constexpr int kLastAddress = 1032;
inline constexpr int kStartLabel = 1034;
inline constexpr int kLastLabel = 1035;
inline constexpr int kTilde = 1036;
inline constexpr int kStep = 1037;
inline constexpr int kStepLabel = 1038;
inline constexpr int kSameValue = 1063;
}  // namespace ip_change_id

using Octets = std::array<int, 4>;

// The four numbers of a dotted address text as an address field shows them; nothing for a text
// that is not four dot-separated numbers up to 255 (the field then stays blank).
std::optional<Octets> OctetsOf(std::string_view text);
std::string OctetsText(const Octets& octets);

// The refusal of an address that names its network or is the network's broadcast address under
// the mask; a camera given one stops answering, or takes every broadcast as its own.
std::optional<std::string> ReservedAddressText(const Octets& address, const Octets& mask);

// A port text as a number: digits only and within 16 bits. A longer number is refused rather
// than cut to its low 16 bits, which would send another port than the one shown.
std::optional<uint16_t> PortNumber(std::string_view text);

// What the dialog's controls hold when button 1 is pressed.
struct IpChangeInput {
    bool staticAddress = true;
    Octets ipAddress{};
    Octets subnetMask{};
    Octets gateway{};
    // How many of each address field's four boxes hold a number: a blank box reads as 0, so
    // only this tells "192.168.1." from "192.168.1.0".
    int ipAddressFilled = 4;
    int subnetMaskFilled = 4;
    int gatewayFilled = 4;
    std::string webPort;
    std::string streamPort;
    std::string userId;
    std::string password;
    // Mode 3 only.
    std::string lastAddress = "253";
    std::string step = "1";
    bool sameValue = false;
};

// Input that passed every check, with what the request will say.
struct IpChangeValues {
    CameraSettings settings;  // addresses as "%d.%d.%d.%d", ports as "%d"
    Octets ipOctets{};
    discovery::AddressSetting addressSetting = discovery::AddressSetting::kUnchanged;
    uint8_t portFlags = 0;  // bit 0 web port, bit 1 stream port
    std::string userId;
    std::string password;
    // Mode 3 only: the last fourth octet (at most 254), the step (1 to 10) and the check box.
    int lastAddress = 254;
    int step = 1;
    bool sameValue = false;
};

struct InputRefusal {
    std::string message;
    int focus = 0;  // the control to put the focus on, 0 for none
};

inline constexpr char kWrongAddressText[] =
    "Wrong address. \n\n(Check the IP address or default gateway.)";
inline constexpr char kInvalidWebPortText[] =
    "Invalid web port. \n\n(80, or greater than or equal to 3000 and less than or equal to "
    "60000.)";
inline constexpr char kInvalidStreamPortText[] =
    "Invalid stream port. \n\n(Greater than or equal to 3000, must be less than or equal to "
    "60000.)";
inline constexpr char kSamePortsText[] = "Invalid Port. \n\n(The ports must be different)";
inline constexpr char kNoIdText[] = "Please, Input the ID";
inline constexpr char kNoPasswordText[] = "Please, Input the Password";
inline constexpr char kIdTooLongText[] = "The ID may have at most 20 characters.";
inline constexpr char kCredentialsTooLongText[] =
    "The ID and the password together may have at most 38 characters.";
inline constexpr char kNothingChangedText[] = "None have been changed.";
// The status when the camera answered neither the change nor the find that followed it.
inline constexpr char kNoAnswerText[] = "Timeout.";

// The checks of button 1 against the values the dialog opened with.
discovery::Result<IpChangeValues, InputRefusal> CheckIpChange(IpChangeMode mode,
                                                              const CameraSettings& opening,
                                                              const IpChangeInput& input);

// The request for a camera; nothing when a text does not fit its field.
std::optional<discovery::Datagram> NetworkSetupBytes(const std::string& mac,
                                                     const IpChangeValues& values);

// Whether two address texts name one address ("198.051.100.011" is 198.51.100.11).
bool SameAddress(std::string_view a, std::string_view b);

// The box for a new address that two cameras would share, by their list numbers.
std::string SharedAddressText(int camera, int other, std::string_view address);

// What the caller gives the dialog.
struct IpChangeSetup {
    IpChangeMode mode = IpChangeMode::kChange;
    std::string mac;
    CameraSettings settings;
    // Mode 2: the row's own; modes 1 and 3 read the store's.
    std::string userId;
    std::string password;
    SetupLink* link = nullptr;  // null: nothing can be sent
    // Mode 1: the main list, this camera's row too; a new address none of the others holds.
    std::vector<ListedAddress> listed;
};

class IpChangeSingleView {
public:
    virtual ~IpChangeSingleView() = default;
    virtual void ShowStatus(std::string_view text) = 0;
    // The address fields, both radio buttons, button 1, the port fields, id and password.
    virtual void EnableEditing(bool enabled) = 0;
    virtual void Focus(int controlId) = 0;
    virtual void EndDialog(bool ok) = 0;
};

struct IpChangeTiming {
    int tickMs = 1000;
    int confirmPauseMs = 500;  // after "Timeout.", before the confirmation
    int closePauseMs = 1000;   // after success, before the dialog closes
};

class IpChangeSingleController final : public discovery::ReceiveTarget {
public:
    static constexpr int kTickTimer = 1;
    static constexpr int kPauseTimer = 2;
    static constexpr int kChangeSeconds = 10;
    static constexpr int kConfirmSeconds = 20;

    enum class Phase {
        kEditing,
        kWaitingForReply,    // 1
        kWaitingToConfirm,   // the pause after "Timeout."
        kWaitingForConfirm,  // 2
        kClosing,            // success shown, the dialog ends shortly
        kBlocked,            // the confirmation differed: only Cancel is left
    };

    IpChangeSingleController(IpChangeSingleView& view, platform::TimerService& timers,
                             platform::Prompt& prompt, CredentialStore& credentials,
                             IpChangeSetup setup, IpChangeTiming timing = {});
    ~IpChangeSingleController();
    IpChangeSingleController(const IpChangeSingleController&) = delete;
    IpChangeSingleController& operator=(const IpChangeSingleController&) = delete;

    // What the dialog opens with.
    std::string Title() const;
    std::string Button1Text() const;
    IpChangeMode Mode() const { return m_setup.mode; }
    const CameraSettings& Opening() const { return m_setup.settings; }
    const std::string& OpeningUserId() const { return m_setup.userId; }
    const std::string& OpeningPassword() const { return m_setup.password; }

    void OnButton1(const IpChangeInput& input);
    void OnCancel();
    void OnReceiveData(std::span<const uint8_t> datagram) override;
    void OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) override;

    Phase CurrentPhase() const { return m_phase; }
    const std::string& Status() const { return m_status; }
    // After OK: the values to write back (mode 1) or to use (modes 2 and 3).
    const std::optional<IpChangeValues>& Accepted() const { return m_accepted; }
    // Mode 1, after a confirmation that differed from the change asked: what the camera said
    // it holds, for the list to show.
    const std::optional<CameraSettings>& Held() const { return m_held; }

private:
    // The box when a new address is one another listed camera holds.
    std::optional<std::string> SharedAddress(const IpChangeValues& values) const;
    void SendNetworkSetup();
    void SendConfirm();
    void OnTick();
    void OnChangeReply(std::span<const uint8_t> datagram);
    void TakeReply(std::span<const uint8_t> datagram, std::optional<in_addr> source);
    void OnFindReply(std::span<const uint8_t> datagram, std::optional<in_addr> source);
    void StopWaiting();
    void CloseSoon();
    void SetStatus(std::string text);
    void SetEditing(bool enabled);

    IpChangeSingleView& m_view;
    platform::TimerService& m_timers;
    platform::Prompt& m_prompt;
    CredentialStore& m_credentials;
    IpChangeSetup m_setup;
    const IpChangeTiming m_timing;

    std::optional<IpChangeValues> m_accepted;
    std::optional<CameraSettings> m_held;
    Phase m_phase = Phase::kEditing;
    int m_nCountdown = 0;
    bool m_bGotChangeReply = false;
    bool m_bGotFindReply = false;
    bool m_targeted = false;
    // Another holder of the port seen during this change's wait.
    std::string m_portWarning;
    std::string m_status;
};

}  // namespace finder
