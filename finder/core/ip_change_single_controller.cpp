/*
 * Turns the single IP change dialog's input into checked values and runs that dialog's change of
 * one camera. CheckIpChange validates the fields against the opening settings and records what
 * differs; OnButton1 then checks for an address shared with another listed camera and stores the
 * credentials. In change mode it sends a network setup request and waits, with a per-second tick
 * timer. A refusal returns to editing and an acceptance closes the dialog; a timeout pauses, then
 * sends a find request whose reply is compared field by field with what was asked. m_phase,
 * m_targeted and the tick and pause timers are shared by every step, and StopWaiting must end each
 * wait before the next starts.
 */
#include "finder/core/ip_change_single_controller.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdio>

#include "discovery/broadcast_tables.h"
#include "discovery/camera_texts.h"
#include "discovery/found_camera_table.h"
#include "discovery/id_password_digest.h"
#include "discovery/port_holders.h"
#include "finder/core/small_dialog_rules.h"
#include "platform/trace/notepad_trace.h"

namespace finder {
namespace {

namespace id = ip_change_id;

// An empty text passes, since all_of holds on no characters, so every caller refuses empty text
// first.
bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Sizes are compared first, so std::equal never reads past the end of b.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The number at the start of a text, as an edit field's number is read: blanks, a sign, digits;
// 0 when there is none. Beyond the int range it stops at the range's ends.
int LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Each step is capped at INT_MAX, so a long run of digits never overflows: "99999999999"
        // gives 2147483647, and with a leading '-' it gives -2147483647.
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<Octets> OctetsOf(std::string_view text) {
    Octets octets{};
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Only the first three parts end at a dot; a text with too few dots fails here.
        size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view part = text.substr(start, end - start);
        // Cameras may pad with zeros ("198.051.100.0012"); the value is what counts.
        if (part.empty() || part.size() > 4 || !AllDigits(part) || LeadingNumber(part) > 255) {
            return std::nullopt;
        }
        octets[i] = LeadingNumber(part);
        start = end + 1;
    }
    return octets;
}

std::string OctetsText(const Octets& o) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    return text;
}

// When a parses as an address, the comparison is by value, and an unparsable b never matches.
// Otherwise the texts are compared without regard to case, and an empty a matches nothing.
bool SameAddress(std::string_view a, std::string_view b) {
    const std::optional<Octets> octetsA = OctetsOf(a);
    if (octetsA) {
        return octetsA == OctetsOf(b);
    }
    return !a.empty() && EqualsNoCase(a, b);
}

std::string SharedAddressText(int camera, int other, std::string_view address) {
    return "Camera " + std::to_string(camera) + " and camera " + std::to_string(other) +
           " would both be " + std::string(address) + ".";
}

std::optional<std::string> ReservedAddressText(const Octets& address, const Octets& mask) {
    Octets network{};
    Octets broadcast{};
    int hostBits = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The complement is cut to 8 bits; without the & 0xFF the int's upper bits would be set
        // too.
        const int host = ~mask[i] & 0xFF;
        network[i] = address[i] & mask[i];
        broadcast[i] = network[i] | host;
        hostBits += std::popcount(static_cast<unsigned>(host));
    }
    // A /31 or /32 has no broadcast address: both of its addresses are hosts'.
    if (hostBits < 2 || (address != network && address != broadcast)) {
        return std::nullopt;
    }
    const std::string what = address == broadcast
                                 ? " is the broadcast address of network " + OctetsText(network)
                                 : " is the address of the network itself";
    return "Invalid IP address. \n\n(" + OctetsText(address) + what + " (subnet mask " +
           OctetsText(mask) + "): no camera can use it.)";
}

// At most five digits, so LeadingNumber never reaches its cap: "65536" is refused and "080" gives
// 80.
std::optional<uint16_t> PortNumber(std::string_view text) {
    if (text.empty() || text.size() > 5 || !AllDigits(text)) {
        return std::nullopt;
    }
    const int value = LeadingNumber(text);
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// The result starts from the opening settings, so anything not set below keeps its opening value.
// addressSetting stays kUnchanged and portFlags 0 unless something differs. The checks run in a
// fixed order: address fields, batch last address, reserved address, ports, then credentials. The
// first refusal found is the one returned.
discovery::Result<IpChangeValues, InputRefusal> CheckIpChange(IpChangeMode mode,
                                                              const CameraSettings& opening,
                                                              const IpChangeInput& input) {
    IpChangeValues v;
    v.settings = opening;
    // Mode 1 is static and 2 is dynamic, matching the modes compared in OnFindReply.
    v.settings.mode = input.staticAddress ? 1 : 2;
    if (!input.staticAddress) {
        // Choosing dynamic is a change only when the camera was not already in mode 2.
        if (opening.mode != 2) {
            v.addressSetting = discovery::AddressSetting::kDynamic;
        }
    } else {
        if (opening.mode != 1) {
            v.addressSetting = discovery::AddressSetting::kStatic;
        }
        // A blank box would go out as 0: the camera would be given another address than the
        // one meant, or refuse it only after the request.
        const struct {
            const char* label;
            int filled;
            int control;
        } fields[] = {
            {mode == IpChangeMode::kBatch ? "Start Address" : "IP Address", input.ipAddressFilled,
             id::kIpAddress},
            {"Subnet Mask", input.subnetMaskFilled, id::kSubnetMask},
            {"Default Gateway", input.gatewayFilled, id::kGateway},
        };
        for (const auto& field : fields) {
            if (auto refusal = IncompleteAddressRefusal(field.label, field.filled)) {
                return InputRefusal{*refusal, field.control};
            }
        }
        for (size_t i = 0; i < 4; ++i) {
            for (const Octets* field : {&input.ipAddress, &input.subnetMask, &input.gateway}) {
                if ((*field)[i] < 0 || (*field)[i] > 255) {
                    // Focus 0 means no field is focused: OnButton1 skips the Focus call for it.
                    return InputRefusal{kWrongAddressText, 0};
                }
            }
            if ((input.ipAddress[i] & input.subnetMask[i]) !=
                (input.gateway[i] & input.subnetMask[i])) {
                return InputRefusal{kWrongAddressText, 0};
            }
        }
        // A blank field reads as 0: an address or mask of nothing but zeros would leave the
        // camera unreachable, and the subnet check above cannot tell.
        if (input.ipAddress == Octets{} || input.subnetMask == Octets{}) {
            return InputRefusal{kWrongAddressText, 0};
        }
        v.ipOctets = input.ipAddress;
        v.settings.ipAddress = OctetsText(input.ipAddress);
        v.settings.subnetMask = OctetsText(input.subnetMask);
        v.settings.gateway = OctetsText(input.gateway);
        // The comparison is by text, so an opening address padded with zeros counts as changed
        // even when its value is the same.
        if (v.settings.ipAddress != opening.ipAddress ||
            v.settings.subnetMask != opening.subnetMask || v.settings.gateway != opening.gateway) {
            v.addressSetting = discovery::AddressSetting::kStatic;
        }
        if (mode == IpChangeMode::kBatch) {
            // A blank or out-of-range last address becomes 254. Example: start .10 with last "300"
            // gives 254, but last "5" is refused with "Greater than or equal to '10'".
            int last = LeadingNumber(input.lastAddress);
            // .255 is the broadcast address of a /24: the batch never hands it out.
            if (last < 1 || last > 254) {
                last = 254;
            }
            if (last < input.ipAddress[3]) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "Invalid Last Address. \n\n(Greater than or equal to '%d'.",
                              input.ipAddress[3]);
                return InputRefusal{text, id::kLastAddress};
            }
            v.lastAddress = last;
        }
        if (auto reserved = ReservedAddressText(input.ipAddress, input.subnetMask)) {
            return InputRefusal{*reserved, id::kIpAddress};
        }
    }
    if (mode == IpChangeMode::kBatch) {
        // A blank step reads as 0 and becomes 1; anything above 10 becomes 10.
        v.step = std::clamp(LeadingNumber(input.step), 1, 10);
        v.sameValue = input.sameValue;
    }

    const std::optional<uint16_t> web = PortNumber(input.webPort);
    // Web ports are 80 or 3000 to 60000, so 8080 passes and 443 is refused; stream ports are
    // likewise 554 or 3000 to 60000.
    if (!web || !(*web == 80 || (*web >= 3000 && *web <= 60000))) {
        return InputRefusal{kInvalidWebPortText, id::kWebPort};
    }
    const std::optional<uint16_t> stream = PortNumber(input.streamPort);
    if (!stream || !(*stream == 554 || (*stream >= 3000 && *stream <= 60000))) {
        return InputRefusal{kInvalidStreamPortText, id::kStreamPort};
    }
    // Two equal ports are refused, with the focus on the web port.
    if (*web == *stream) {
        return InputRefusal{kSamePortsText, id::kWebPort};
    }
    if (input.userId.empty()) {
        return InputRefusal{kNoIdText, id::kUserId};
    }
    if (input.password.empty()) {
        return InputRefusal{kNoPasswordText, id::kPassword};
    }
    // Longer credentials cannot be digested whole: the camera would refuse them as wrong.
    if (input.userId.size() > discovery::kUserIdFieldSize ||
        input.userId.find('\0') != std::string::npos) {
        return InputRefusal{kIdTooLongText, id::kUserId};
    }
    if (!discovery::CredentialsFit(input.userId, input.password)) {
        return InputRefusal{kCredentialsTooLongText, id::kPassword};
    }
    // The texts as numbers, so that a confirmation's "%d" compares equal to what was meant.
    v.settings.webPort = std::to_string(*web);
    v.settings.streamPort = std::to_string(*stream);
    if (v.settings.webPort != opening.webPort) {
        // Bit 0x01 marks a changed web port and 0x02 a changed stream port; NetworkSetupBytes
        // sends only the ports whose bit is set.
        v.portFlags |= 0x01;
    }
    if (v.settings.streamPort != opening.streamPort) {
        v.portFlags |= 0x02;
    }
    v.userId = input.userId;
    v.password = input.password;
    return v;
}

// Address fields go out only for a static setting. A failed Build gives nullopt, which
// SendNetworkSetup treats the same as a failed send.
std::optional<discovery::Datagram> NetworkSetupBytes(const std::string& mac,
                                                     const IpChangeValues& v) {
    discovery::NetworkSetupRequest request;
    request.auth = discovery::AuthFields{mac, v.userId, v.password};
    request.addressSetting = v.addressSetting;
    if (v.addressSetting == discovery::AddressSetting::kStatic) {
        request.ipAddress = v.settings.ipAddress;
        request.subnetMask = v.settings.subnetMask;
        request.gateway = v.settings.gateway;
    }
    if (v.portFlags & 0x01) {
        request.webPort = PortNumber(v.settings.webPort);
    }
    if (v.portFlags & 0x02) {
        request.streamPort = PortNumber(v.settings.streamPort);
    }
    auto built = request.Build();
    if (!built) {
        return std::nullopt;
    }
    return std::move(built).Value();
}

IpChangeSingleController::IpChangeSingleController(IpChangeSingleView& view,
                                                   platform::TimerService& timers,
                                                   platform::Prompt& prompt,
                                                   CredentialStore& credentials,
                                                   IpChangeSetup setup, IpChangeTiming timing)
    : m_view(view),
      m_timers(timers),
      m_prompt(prompt),
      m_credentials(credentials),
      m_setup(std::move(setup)),
      m_timing(timing) {
    // Outside kEditRow the stored credentials replace those in the setup; an edited row keeps its
    // own.
    if (m_setup.mode != IpChangeMode::kEditRow) {
        m_setup.userId = m_credentials.UserId();
        m_setup.password = m_credentials.Password();
    }
}

// Both timers are stopped, so neither can call back into this controller after it is gone.
IpChangeSingleController::~IpChangeSingleController() {
    StopWaiting();
    m_timers.Kill(kPauseTimer);
}

std::string IpChangeSingleController::Title() const {
    // Only the change mode names the camera, by its MAC, in the title.
    if (m_setup.mode == IpChangeMode::kChange) {
        return "IP Change     [ " + m_setup.mac + " ]";
    }
    return "IP Change";
}

std::string IpChangeSingleController::Button1Text() const {
    return m_setup.mode == IpChangeMode::kChange ? "Change" : "Save";
}

void IpChangeSingleController::OnButton1(const IpChangeInput& input) {
    // Clicks while a request is out or the dialog is closing are ignored.
    if (m_phase != Phase::kEditing) {
        return;
    }
    // What the last attempt ended with says nothing about this one, even if it is refused below.
    SetStatus("");
    auto checked = CheckIpChange(m_setup.mode, m_setup.settings, input);
    if (!checked) {
        m_prompt.Show(checked.Error().message);
        if (checked.Error().focus != 0) {
            m_view.Focus(checked.Error().focus);
        }
        return;
    }
    IpChangeValues values = std::move(checked).Value();
    if (auto clash = SharedAddress(values)) {
        m_prompt.Show(*clash);
        m_view.Focus(id::kIpAddress);
        return;
    }
    // Credentials are stored before the nothing-changed check, so they are kept even when no
    // request is sent.
    m_credentials.Store(values.userId, values.password);
    // The edit and batch modes only hand the values back; only the change mode sends anything.
    if (m_setup.mode != IpChangeMode::kChange) {
        m_accepted = std::move(values);
        m_view.EndDialog(true);
        return;
    }
    if (values.addressSetting == discovery::AddressSetting::kUnchanged && values.portFlags == 0) {
        m_prompt.Show(kNothingChangedText);
        return;
    }
    m_accepted = std::move(values);
    SendNetworkSetup();
}

std::optional<std::string> IpChangeSingleController::SharedAddress(
    const IpChangeValues& values) const {
    // Only a new static address can collide; one the camera already holds is no new conflict.
    if (m_setup.mode != IpChangeMode::kChange || values.settings.mode != 1 ||
        SameAddress(values.settings.ipAddress, m_setup.settings.ipAddress)) {
        return std::nullopt;
    }
    int self = -1;
    // The camera's own list row is its last row with this MAC; with none it stays -1, and the text
    // then calls it camera 0.
    for (const ListedAddress& camera : m_setup.listed) {
        if (discovery::SameMac(camera.mac, m_setup.mac)) {
            self = camera.listRow;
        }
    }
    for (const ListedAddress& camera : m_setup.listed) {
        if (!discovery::SameMac(camera.mac, m_setup.mac) &&
            SameAddress(camera.ipAddress, values.settings.ipAddress)) {
            return SharedAddressText(self + 1, camera.listRow + 1, values.settings.ipAddress);
        }
    }
    return std::nullopt;
}

void IpChangeSingleController::SendNetworkSetup() {
    // "arp -d" is left out: Linux revalidates neighbour entries itself.
    if (m_setup.link == nullptr) {
        return;
    }
    SetStatus("");
    SetEditing(false);
    m_portWarning.clear();
    std::optional<discovery::Datagram> request = NetworkSetupBytes(m_setup.mac, *m_accepted);
    // The handle is set before the send, and m_targeted records that StopWaiting must clear it
    // again.
    m_setup.link->SetReceiveHandle(this);
    m_targeted = true;
    // The duplicate guard is reset for each new request, so the first reply to this one is taken.
    m_bGotChangeReply = false;
    if (!request || !m_setup.link->Send(*request)) {
        // Nothing went out: waiting for a reply would only end in a misleading confirmation.
        StopWaiting();
        SetStatus("Failed.");
        SetEditing(true);
        m_phase = Phase::kEditing;
        return;
    }
    // The countdown starts at kChangeSeconds; OnTick shows it and then counts it down.
    m_nCountdown = kChangeSeconds;
    m_phase = Phase::kWaitingForReply;
    m_timers.Start(kTickTimer, m_timing.tickMs, [this] { OnTick(); });
}

void IpChangeSingleController::SendConfirm() {
    // SendConfirm runs from the pause timer, which does not stop itself, so it is killed here to
    // fire only once.
    m_timers.Kill(kPauseTimer);
    if (m_setup.link == nullptr) {
        return;
    }
    SetStatus("Checking...");
    SetEditing(false);
    m_setup.link->SetReceiveHandle(this);
    m_targeted = true;
    m_bGotFindReply = false;
    auto request = discovery::FindRequest{m_setup.mac}.Build();
    if (!request || !m_setup.link->Send(*request)) {
        StopWaiting();
        SetStatus("Failed.");
        SetEditing(true);
        m_phase = Phase::kEditing;
        return;
    }
    m_nCountdown = kConfirmSeconds;
    m_phase = Phase::kWaitingForConfirm;
    m_timers.Start(kTickTimer, m_timing.tickMs, [this] { OnTick(); });
}

// The status shows the count before it is lowered. Starting from N, the ticks show N down to 0,
// and the tick showing 0 ends the wait, so N+1 ticks run. The decrement also runs after 0; the
// next Send sets the count again.
void IpChangeSingleController::OnTick() {
    if (m_setup.link != nullptr) {
        // Port warnings seen during the wait are kept and shown only when the confirmation also
        // gets no answer.
        discovery::KeepPortWarning(m_portWarning, m_setup.link->PortSharedWarning());
    }
    char text[64];
    std::snprintf(text, sizeof text, "Please wait ... %2d sec", m_nCountdown);
    SetStatus(text);
    if (m_nCountdown == 0) {
        StopWaiting();
        if (m_phase == Phase::kWaitingForReply) {
            SetStatus("Timeout.");
            // A missing change reply does not mean the camera refused it, so a find request after
            // a pause checks what it now holds.
            m_phase = Phase::kWaitingToConfirm;
            m_timers.Start(kPauseTimer, m_timing.confirmPauseMs, [this] { SendConfirm(); });
        } else {
            // Neither the change nor the find was answered: the status says so, not the
            // countdown's end.
            SetStatus(kNoAnswerText);
            SetEditing(true);
            m_phase = Phase::kEditing;
            if (!m_portWarning.empty()) {
                m_prompt.Show(m_portWarning);
            }
        }
    }
    --m_nCountdown;
}

void IpChangeSingleController::OnReceiveData(std::span<const uint8_t> datagram) {
    TakeReply(datagram, std::nullopt);
}

void IpChangeSingleController::OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) {
    TakeReply(datagram, source);
}

void IpChangeSingleController::TakeReply(std::span<const uint8_t> datagram,
                                         std::optional<in_addr> source) {
    // Datagrams are told apart by command, subcommand and exact length. Anything else, including a
    // short or padded reply, is ignored.
    auto header = discovery::BroadCastHeader::Read(datagram);
    if (!header) {
        return;
    }
    if (header->command == discovery::kCommandNetworkSetup &&
        header->subCommand == discovery::kSubNetworkSetup &&
        datagram.size() == discovery::NetworkSetupReply::kLength) {
        OnChangeReply(datagram);
    } else if (header->command == discovery::kCommandFind &&
               header->subCommand == discovery::kSubFind &&
               datagram.size() == discovery::FindReply::kLength) {
        OnFindReply(datagram, source);
    }
}

void IpChangeSingleController::OnChangeReply(std::span<const uint8_t> datagram) {
    // The first reply per request is taken; repeats are only traced.
    if (m_bGotChangeReply) {
        platform::NotepadTrace("Duplicate Message. (F202)\n");
        return;
    }
    auto reply = discovery::NetworkSetupReply::Parse(datagram);
    if (!reply || !reply->FromCamera(m_setup.mac) ||
        (m_phase != Phase::kWaitingForReply && m_phase != Phase::kWaitingForConfirm)) {
        return;
    }
    m_bGotChangeReply = true;
    StopWaiting();
    if (reply->result == discovery::kResultAccepted) {
        // An accepted change closes the dialog without a confirming find.
        CloseSoon();
        return;
    }
    SetStatus("Failed.");
    SetEditing(true);
    m_phase = Phase::kEditing;
    // Not every refusal result has a box text; one without it shows only "Failed.".
    if (auto box = discovery::NetworkSetupResultText(reply->result).singleBox) {
        m_prompt.Show(*box);
    }
}

void IpChangeSingleController::OnFindReply(std::span<const uint8_t> datagram,
                                           std::optional<in_addr> source) {
    if (m_bGotFindReply) {
        platform::NotepadTrace("Duplicate Message. (F101)\n");
        return;
    }
    auto reply = discovery::FindReply::Parse(datagram);
    // Only the answer to the confirmation, and only from this camera: another camera's reply,
    // one from another address than it names, or a late one to an earlier search, says nothing
    // about this change. An address other than the one asked for is the camera's answer, and an
    // error.
    if (!reply || m_phase != Phase::kWaitingForConfirm ||
        discovery::CheckChangeConfirmation(*reply, m_setup.mac, "", source) ==
            discovery::ChangeConfirmation::kNotThisCamera) {
        return;
    }
    m_bGotFindReply = true;
    StopWaiting();
    IpChangeValues& asked = *m_accepted;
    int differences = 0;
    // Byte 119 is read as the mode only when byte 118 is 0. A mode other than 1 or 2, or one other
    // than asked, counts as one difference.
    if (datagram[118] == 0) {
        const int reported = datagram[119];
        if ((reported != 1 && reported != 2) || reported != asked.settings.mode) {
            ++differences;
        }
    }
    // For a static change, the addresses must match what was asked. For a dynamic one, the
    // camera's addresses are taken into the accepted values, so they never count as differences.
    if (asked.settings.mode == 1) {
        differences += !EqualsNoCase(reply->ipAddress, asked.settings.ipAddress);
        differences += !EqualsNoCase(reply->subnetMask, asked.settings.subnetMask);
        differences += !EqualsNoCase(reply->gateway, asked.settings.gateway);
    } else {
        asked.settings.ipAddress = discovery::CameraListText(reply->ipAddress);
        asked.settings.subnetMask = discovery::CameraListText(reply->subnetMask);
        asked.settings.gateway = discovery::CameraListText(reply->gateway);
    }
    // Ports are compared as decimal text, the same form CheckIpChange stored them in.
    differences += std::to_string(reply->webPort) != asked.settings.webPort;
    differences += std::to_string(reply->streamPort) != asked.settings.streamPort;
    if (differences == 0) {
        SetStatus("Success.");
        CloseSoon();
    } else {
        // The camera took something else: the list shows what it holds, not what was asked.
        CameraSettings held;
        held.ipAddress = discovery::CameraListText(reply->ipAddress);
        held.subnetMask = discovery::CameraListText(reply->subnetMask);
        held.gateway = discovery::CameraListText(reply->gateway);
        // The mode from the reply is used when it is 1 or 2; otherwise the asked mode stands.
        held.mode = datagram[118] == 0 && datagram[119] == 2   ? 2
                    : datagram[118] == 0 && datagram[119] == 1 ? 1
                                                               : asked.settings.mode;
        held.webPort = std::to_string(reply->webPort);
        held.streamPort = std::to_string(reply->streamPort);
        m_held = std::move(held);
        SetStatus("Error.");
        // kBlocked leaves editing disabled from SendConfirm and keeps m_held for the caller; only
        // Cancel leaves this state.
        m_phase = Phase::kBlocked;
    }
}

// The pause timer is reused; its callback kills it, so the dialog ends only once, with OK.
void IpChangeSingleController::CloseSoon() {
    m_phase = Phase::kClosing;
    m_timers.Start(kPauseTimer, m_timing.closePauseMs, [this] {
        m_timers.Kill(kPauseTimer);
        m_view.EndDialog(true);
    });
}

void IpChangeSingleController::OnCancel() {
    StopWaiting();
    m_timers.Kill(kPauseTimer);
    // Unlike StopWaiting, the handle is cleared whether or not this controller set it.
    if (m_setup.link != nullptr) {
        m_setup.link->SetReceiveHandle(nullptr);
    }
    // A change the camera took but the dialog did not wait for is not written back.
    m_accepted.reset();
    m_phase = Phase::kEditing;
    m_view.EndDialog(false);
}

void IpChangeSingleController::StopWaiting() {
    m_timers.Kill(kTickTimer);
    // The handle is cleared only when this controller set it, leaving another receiver's handle
    // alone.
    if (m_targeted && m_setup.link != nullptr) {
        m_setup.link->SetReceiveHandle(nullptr);
    }
    m_targeted = false;
}

void IpChangeSingleController::SetStatus(std::string text) {
    // The status is kept as well as shown, so it can be read back after the view changes.
    m_status = std::move(text);
    m_view.ShowStatus(m_status);
}

void IpChangeSingleController::SetEditing(bool enabled) {
    m_view.EnableEditing(enabled);
}

}  // namespace finder
