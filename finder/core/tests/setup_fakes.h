#pragma once
// A link that records what the network-settings dialogs send, replies they are shown by hand,
// the credentials the main window would keep, and a recording view of the update dialog.
#include <arpa/inet.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "finder/core/camera_setup_controller.h"
#include "finder/core/setup_link.h"

namespace finder::fakes {

class RecordingLink final : public SetupLink {
public:
    void SetReceiveHandle(discovery::ReceiveTarget* t) override { target = t; }
    std::string PortSharedWarning() const override { return portWarning; }
    bool Send(std::span<const uint8_t> datagram) override {
        if (failSends) {
            return false;
        }
        sent.emplace_back(datagram.begin(), datagram.end());
        return true;
    }
    // Hands a reply to the current target, as the broadcaster's dispatcher would.
    bool Deliver(const std::vector<uint8_t>& datagram) {
        if (target == nullptr) {
            return false;
        }
        target->OnReceiveData(datagram);
        return true;
    }
    // The same, from the dotted source address given.
    bool DeliverFrom(const std::vector<uint8_t>& datagram, const char* source) {
        in_addr address{};
        if (target == nullptr || ::inet_pton(AF_INET, source, &address) != 1) {
            return false;
        }
        target->OnReceiveFrom(datagram, address);
        return true;
    }

    discovery::ReceiveTarget* target = nullptr;
    std::vector<std::vector<uint8_t>> sent;
    bool failSends = false;
    std::string portWarning;  // another holder of the port, as the broadcaster says it
};

class FakeCredentials final : public CredentialStore {
public:
    std::string UserId() const override { return userId; }
    std::string Password() const override { return password; }
    void Store(const std::string& id, const std::string& pw) override {
        userId = id;
        password = pw;
        ++stores;
    }
    std::string userId = "admin";
    std::string password = "brelk";
    int stores = 0;
};

// A network-setup reply packed field by field.
inline std::vector<uint8_t> SetupReplyBytes(const std::string& mac, uint8_t result,
                                            size_t length = 30) {
    std::vector<uint8_t> b(30, 0);
    b[0] = 0x82;
    b[1] = 2;
    b[2] = 0xF2;
    b[3] = 0x02;
    b[5] = 22;
    b[8] = 0xA2;
    b[9] = result;
    for (size_t i = 0; i < mac.size() && i < 20; ++i) {
        b[10 + i] = static_cast<uint8_t>(mac[i]);
    }
    b.resize(length, 0);
    return b;
}

inline std::string FieldText(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    std::string text(bytes.begin() + static_cast<long>(offset),
                     bytes.begin() + static_cast<long>(offset + size));
    return text.substr(0, text.find('\0'));
}

inline int Be16(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes[offset] << 8 | bytes[offset + 1];
}

// The update dialog's view: what it was told and what it answers.
class RecordingView final : public CameraSetupView {
public:
    void RowChanged(int row) override {
        changed.push_back(row);
        if (controller == nullptr)
            return;
        const std::string& text = controller->Rows()[static_cast<size_t>(row)].texts[kSetupStatus];
        shown[row] = text;
        if (history[row].empty() || history[row].back() != text)
            history[row].push_back(text);
    }
    void RowsReset() override { ++resets; }
    void AppendLog(std::string_view text) override { log += text; }
    void EnableButtons(bool enabled) override { buttonsEnabled = enabled; }
    bool AskYesNo(std::string_view question) override {
        questions.emplace_back(question);
        return answer;
    }
    std::optional<UpdateFiles> ChooseFiles() override { return files; }
    std::optional<AddressRangeChoice> ChooseAddressRange() override { return range; }
    std::optional<Credentials> EditCredentials(const Credentials&) override { return credentials; }
    void EndDialog() override { ++ends; }

    std::vector<int> changed;
    // What the view last showed in each row's status, once told of a change.
    const CameraSetupController* controller = nullptr;
    std::map<int, std::string> shown;
    // Each status text the row went through, in order.
    std::map<int, std::vector<std::string>> history;
    int resets = 0;
    std::string log;
    bool buttonsEnabled = true;
    bool answer = true;
    std::vector<std::string> questions;
    std::optional<UpdateFiles> files;
    std::optional<AddressRangeChoice> range;
    std::optional<Credentials> credentials;
    int ends = 0;
};

inline CameraRow Listed(const std::string& index, const std::string& mac, const std::string& ip,
                        const std::string& board) {
    CameraRow row;
    row.texts[kColumnIndex] = index;
    row.texts[kColumnMac] = mac;
    row.texts[kColumnIpAddress] = ip;
    row.texts[kColumnSubnetMask] = "255.255.255.0";
    row.texts[kColumnGateway] = "198.51.100.1";
    row.texts[kColumnIpMode] = "Static";
    row.texts[kColumnType] = board;
    row.checked = true;
    return row;
}

}  // namespace finder::fakes
