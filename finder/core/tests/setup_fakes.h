#pragma once
// A link that records what the network-settings dialogs send, replies they are shown by hand,
// and the credentials the main window would keep.
#include <arpa/inet.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "finder/core/setup_link.h"

namespace finder::fakes {

class RecordingLink final : public SetupLink {
public:
    void SetReceiveHandle(discovery::ReceiveTarget* t) override { target = t; }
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

}  // namespace finder::fakes
