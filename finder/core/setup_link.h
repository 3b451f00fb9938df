#pragma once
// What the network-settings dialogs need of the broadcaster: to be the receive target and to send
// a request. The dialogs take it as a pointer that may be null (nothing can be sent), and tests
// give them a recording one.
#include <cstdint>
#include <span>
#include <string>

#include "discovery/broad_caster.h"

namespace finder {

class SetupLink {
public:
    virtual ~SetupLink() = default;
    virtual void SetReceiveHandle(discovery::ReceiveTarget* target) = 0;
    // False when nothing went out.
    virtual bool Send(std::span<const uint8_t> datagram) = 0;
    // Another holder of the port on this computer, as the dialog tells the user; empty for none.
    virtual std::string PortSharedWarning() const { return {}; }
};

// The link over the main window's broadcaster. A receiver that is not running (it may have ended
// on its own, or the last wait released it) is started first, since a request whose reply nobody
// hears cannot be confirmed. A dialog holds the port only while it waits for answers: clearing
// the target releases it for the other finders on this computer.
class BroadCasterLink final : public SetupLink {
public:
    explicit BroadCasterLink(discovery::CBroadCaster& broadCaster) : m_broadCaster(broadCaster) {}
    void SetReceiveHandle(discovery::ReceiveTarget* target) override {
        m_broadCaster.SetReceiveHandle(target);
        if (target == nullptr && m_broadCaster.IsRunning()) {
            m_broadCaster.StopReceiver();
        }
    }
    std::string PortSharedWarning() const override { return m_broadCaster.PortSharedWarning(); }
    bool Send(std::span<const uint8_t> datagram) override {
        if (!m_broadCaster.IsRunning() && m_broadCaster.StartReceiver() < 0) {
            return false;
        }
        // Without a socket the broadcast "succeeds" having sent nothing.
        return m_broadCaster.SocketCount() > 0 && m_broadCaster.BroadCast(datagram) >= 0;
    }

private:
    discovery::CBroadCaster& m_broadCaster;
};

// The user id and password in use: the main window keeps them, the dialogs read and replace them.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::string UserId() const = 0;
    virtual std::string Password() const = 0;
    virtual void Store(const std::string& userId, const std::string& password) = 0;
};

}  // namespace finder
