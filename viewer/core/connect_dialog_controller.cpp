/*
 * Drives the connect dialog without its window. OnInitDialog picks the caption, focus and starting
 * form from the mode and preset values. Validate copies the submitted form back into those values
 * and checks them in a fixed order, returning the first failure together with the control to
 * focus. Validate relies on m_shownAddress and m_addressShownAsIs, which OnInitDialog records, to
 * tell whether the host was edited.
 */
#include "viewer/core/connect_dialog_controller.h"

#include <cstdio>

#include "platform/trace/notepad_trace.h"
#include "viewer/core/session_file.h"

namespace viewer {
namespace {

// Validate rejects a session name that holds any of these nine characters and quotes the first one
// found, in this order.
constexpr std::string_view kIllegalNameCharacters = "\\/:*?\"<>|";

std::string FormatAddress(const Octets& octets) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

// An unknown stream name falls back to index 0, the same stream that a fresh dialog preselects.
int StreamIndexOf(std::string_view stream) {
    for (size_t i = 0; i < kStreamNames.size(); ++i) {
        if (stream == kStreamNames[i]) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// Quick and Connect have no session name of their own: the name field is hidden, and Validate
// replaces the name with kQuickSessionName.
bool IsQuickMode(ConnectMode mode) {
    return mode == ConnectMode::kQuick || mode == ConnectMode::kConnect;
}

std::string TooLong(const char* field) {
    return std::string("The ") + field + " is too long: at most " +
           std::to_string(kMaxConnectText) + " characters";
}

}  // namespace

std::optional<int> PortNumber(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // Spaces and tabs are trimmed at both ends. More than five characters is refused before the
    // loop, so value cannot overflow. For example, " 8080 " gives 8080, while "0", "65536" and
    // "12a" give nullopt.
    text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    if (text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535 ? std::optional<int>(value) : std::nullopt;
}

std::optional<ConnectFailure> CheckCredentialLengths(std::string_view user,
                                                     std::string_view password) {
    if (user.size() > kMaxConnectText) {
        return ConnectFailure{TooLong("ID"), connect_id::kId};
    }
    if (password.size() > kMaxConnectText) {
        return ConnectFailure{TooLong("Password"), connect_id::kPassword};
    }
    return std::nullopt;
}

Octets SplitAddress(std::string_view ip) {
    Octets octets{};
    for (size_t i = 0; i < octets.size(); ++i) {
        const size_t dot = ip.find('.');
        // Each field is cut at the next dot and to its first four characters. The value is wrapped
        // into 0..255, so 300 becomes 44 and -1 becomes 255. Fewer than four fields leave the
        // remaining octets at 0.
        const std::string_view field = ip.substr(0, dot).substr(0, 4);
        octets[i] = ((DecimalValue(field) % 256) + 256) % 256;
        if (dot == std::string_view::npos) {
            break;
        }
        ip.remove_prefix(dot + 1);
    }
    return octets;
}

ConnectDialogController::ConnectDialogController(ConnectMode mode, ConnectValues preset, bool retry)
    : m_mode(mode),
      m_values(std::move(preset)),
      m_retry(retry && (mode == ConnectMode::kQuick || mode == ConnectMode::kNew)) {}

ConnectLayout ConnectDialogController::OnInitDialog() {
    static constexpr const char* kCaptions[] = {"Quick Connect", "New", "Properties", "Add",
                                                "Connect"};
    static constexpr const char* kRunTexts[] = {"Connect", "Add", "OK", "Add", "Connect"};
    const auto index = static_cast<size_t>(m_mode);
    ConnectLayout layout;
    layout.caption = kCaptions[index];
    layout.runText = kRunTexts[index];
    layout.nameVisible = !IsQuickMode(m_mode);
    layout.nameReadOnly = m_mode == ConnectMode::kProperties;
    // A fresh Quick or New dialog starts from the first stream and port 554 with no address.
    // Otherwise the stored host is split into four fields, recording whether those fields format
    // back to exactly the same text.
    if ((m_mode == ConnectMode::kQuick || m_mode == ConnectMode::kNew) && !m_retry) {
        m_values.stream = kStreamNames[0];
        m_values.port = "554";
    } else {
        if (!m_values.ip.empty()) {
            m_shownAddress = SplitAddress(m_values.ip);
            m_addressShownAsIs = FormatAddress(m_shownAddress) == m_values.ip;
            layout.address = m_shownAddress;
        }
        layout.streamIndex = StreamIndexOf(m_values.stream);
    }
    switch (m_mode) {
        case ConnectMode::kQuick:
            layout.focus = connect_id::kAddress;
            break;
        case ConnectMode::kConnect:
            layout.focus = connect_id::kId;
            break;
        case ConnectMode::kProperties:
            layout.focus = connect_id::kCancel;
            break;
        default:
            layout.focus = connect_id::kName;
    }
    layout.form.address = layout.address.value_or(Octets{});
    layout.form.addressFields = layout.address ? 4 : 0;
    layout.form.streamIndex = layout.streamIndex;
    layout.form.port = m_values.port;
    layout.form.user = m_values.user;
    layout.form.password = m_values.password;
    layout.form.name = m_values.name;
    return layout;
}

std::optional<ConnectFailure> ConnectDialogController::Validate(const ConnectForm& form) {
    // The form values are stored before any check, so a failed validation still keeps what the
    // user typed.
    m_values.port = form.port;
    m_values.user = form.user;
    m_values.password = form.password;
    m_values.name = form.name;
    for (const char c : kIllegalNameCharacters) {
        if (m_values.name.find(c) != std::string::npos) {
            return ConnectFailure{
                std::string("The session name contains an illegal charater : '") + c + "'",
                connect_id::kName};
        }
    }
    // A host the four fields cannot show (a name, say) stays as it was unless the user typed a
    // new address, so OK never turns it into a different one.
    if (m_addressShownAsIs || m_values.ip.empty() || form.address != m_shownAddress) {
        m_values.ip = FormatAddress(form.address);
    }
    // An out-of-range stream index from the form falls back to the first stream name rather than
    // failing.
    const size_t stream =
        form.streamIndex >= 0 && static_cast<size_t>(form.streamIndex) < kStreamNames.size()
            ? static_cast<size_t>(form.streamIndex)
            : 0;
    m_values.stream = kStreamNames[stream];
    if (IsQuickMode(m_mode)) {
        platform::NotepadTrace("QUICK or CONNECT\n");
        // The quick modes replace the name before the empty-name check, so that check never fails
        // for them.
        m_values.name = kQuickSessionName;
    }
    if (m_values.name.empty()) {
        return ConnectFailure{"Please, Input the Session Name", connect_id::kName};
    }
    if (m_values.user.empty()) {
        return ConnectFailure{"Please, Input the ID", connect_id::kId};
    }
    if (m_values.password.empty()) {
        return ConnectFailure{"Please, Input the Password", connect_id::kPassword};
    }
    // A blank number would be read as 0 and connect to an address nobody typed.
    if (form.addressFields <= 0) {
        return ConnectFailure{"Please, Input the IP Address", connect_id::kAddress};
    }
    if (form.addressFields < 4) {
        return ConnectFailure{"Please, Input all four numbers of the IP Address",
                              connect_id::kAddress};
    }
    // A port made only of blanks gets its own message; anything else that PortNumber rejects gets
    // the range message.
    if (m_values.port.find_first_not_of(" \t") == std::string::npos) {
        return ConnectFailure{"Please, Input the Port", connect_id::kPort};
    }
    if (!PortNumber(m_values.port)) {
        return ConnectFailure{"The Port must be a number from 1 to 65535", connect_id::kPort};
    }
    // Credential lengths are checked last, so an over-long ID is reported only once every other
    // field passes.
    if (auto failure = CheckCredentialLengths(m_values.user, m_values.password)) {
        return failure;
    }
    platform::NotepadTrace("name : %s\n", m_values.name.c_str());
    platform::NotepadTrace("ip address : %s\n", m_values.ip.c_str());
    platform::NotepadTrace("idx : %s\n", m_values.stream.c_str());
    platform::NotepadTrace("port : %s\n", m_values.port.c_str());
    platform::NotepadTrace("protocol : %d\n", m_protocol);
    platform::NotepadTrace("id : %s\n", m_values.user.c_str());
    // m_quick is set only on success: 1 for Quick and Connect, 0 for the other modes.
    m_quick = IsQuickMode(m_mode) ? 1 : 0;
    return std::nullopt;
}

}  // namespace viewer
