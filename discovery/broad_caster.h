#pragma once
// `CBroadCaster`: the one sender and receiver of the port-2999 protocol. It opens one UDP socket
// per IPv4 adapter, broadcasts each request through all of them, and a receiver thread hands
// every reply to the current receive target as a copy queued to the GUI thread.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "discovery/broadcast_messages.h"
#include "platform/net/unique_fd.h"
#include "platform/net/wake_event.h"
#include "platform/ui/dispatcher.h"
#include "platform/ui/prompt.h"

namespace discovery {

// A window that takes reply datagrams; called on the GUI thread with a copy of the datagram.
class ReceiveTarget {
public:
    virtual void OnReceiveData(std::span<const uint8_t> datagram) = 0;
    // The same with the address the datagram came from. Anyone on the LAN can answer, so targets
    // that list or confirm cameras weigh a reply by it.
    virtual void OnReceiveFrom(std::span<const uint8_t> datagram, in_addr source) {
        (void)source;
        OnReceiveData(datagram);
    }

protected:
    ~ReceiveTarget() = default;
};

// One local interface as the socket passes see it.
struct Adapter {
    std::string name;
    bool loopback = false;
    std::optional<in_addr> address;  // its first IPv4 address
    bool up = true;                  // administratively up and with a carrier
    bool broadcast = true;           // the link can broadcast
};

struct BroadCasterOptions {
    using AdapterList = std::function<std::optional<std::vector<Adapter>>()>;

    // Sevrano's build writes the Winsock lines, waits 500 ms at start and falls back to the host
    // name's addresses; Halvorin's does none of that and waits 300 ms.
    static BroadCasterOptions Sevrano() { return {}; }
    static BroadCasterOptions Halvorin();

    bool winsockLines = true;
    std::chrono::milliseconds startWait{500};
    bool hostNamePass = true;

    uint16_t port = BROADCAST_PORT;  // 0: a free port per socket
    in_addr_t destination = htonl(INADDR_BROADCAST);
    uint16_t destinationPort = BROADCAST_PORT;

    // Empty functions read the system: getifaddrs, then the host name's addresses.
    AdapterList adapters;
    AdapterList hostAddresses;
    // Ties a socket to the named interface: 0 or an errno value. Empty: SO_BINDTODEVICE, which
    // kernels before 5.7 refuse to a process without CAP_NET_RAW.
    std::function<int(int fd, const std::string& interface)> bindToDevice;
};

class CBroadCaster {
public:
    static constexpr int kMaxSockets = 10;
    static constexpr size_t kReceiveBufferSize = 1600;

    // The dispatcher and prompt must outlive the broadcaster.
    CBroadCaster(platform::Dispatcher& dispatcher, platform::Prompt& prompt,
                 BroadCasterOptions options = BroadCasterOptions::Sevrano());
    ~CBroadCaster();
    CBroadCaster(const CBroadCaster&) = delete;
    CBroadCaster& operator=(const CBroadCaster&) = delete;

    // GUI thread only. Replies already queued for an earlier target are dropped.
    void SetReceiveHandle(ReceiveTarget* target);
    int StartReceiver();
    int StopReceiver();
    int BroadCast(const uint8_t* data, int length);
    int BroadCast(std::span<const uint8_t> datagram) {
        return BroadCast(datagram.data(), static_cast<int>(datagram.size()));
    }

    // A receiver thread is running (it clears this when it ends on its own).
    bool IsRunning() const { return m_bRunning.load(); }
    int SocketCount() const;
    // The local port of each open socket, in table order.
    std::vector<uint16_t> SocketPorts() const;
    // The sockets are bound to the interfaces' addresses beside one wildcard receiving socket,
    // because the kernel would not tie them to their interfaces.
    bool AddressBound() const;
    // What to tell the user when another socket on this computer holds the port: the kernel
    // hands a unicast answer to only one of them. Empty when none does. It reads the UDP tables
    // each call but names the holders (a walk of all of /proc) only when the foreign sockets
    // changed since the last call, so a wait may ask on every tick.
    std::string PortSharedWarning() const;

private:
    struct Route {
        std::mutex mutex;
        ReceiveTarget* target = nullptr;
        uint64_t epoch = 0;
    };

    static int ThreadProc(CBroadCaster* self);
    void Run();
    void CreateSocket2();
    void CreateSocket();
    // Opens the sockets for adapters in order; false (nothing stored) on the first failure.
    // announce writes each address to the standard output, as the adapter pass does.
    bool OpenSockets(const std::vector<Adapter>& adapters, const char* operation, bool announce);
    // A UDP socket with broadcasting and address reuse on, or nothing (traced).
    platform::UniqueFd BroadcastSocket(const char* operation);
    bool Bind(int fd, in_addr address, const char* operation);
    int TieToDevice(int fd, const std::string& interface);
    void CloseSockets();
    void Deliver(size_t length, in_addr source);

    platform::Dispatcher& m_dispatcher;
    platform::Prompt& m_prompt;
    const BroadCasterOptions m_options;

    std::shared_ptr<Route> m_hTarget;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::thread m_hThread;
    platform::WakeEvent m_wake;

    mutable std::mutex m_socketMutex;
    std::array<platform::UniqueFd, kMaxSockets> m_Sockets;
    std::array<in_addr, kMaxSockets> m_socketAddresses{};
    std::array<unsigned, kMaxSockets> m_socketIndexes{};
    int m_nSocketCount = 0;
    // Only when the sockets are bound to addresses: it hears the broadcast replies they miss.
    platform::UniqueFd m_receiveSocket;

    std::unique_ptr<uint8_t[]> m_pRecvBuffer;

    // The foreign sockets the last port check saw and the warning it gave for them.
    mutable std::mutex m_portCheckMutex;
    mutable std::vector<uint64_t> m_foreignInodes;
    mutable std::string m_portWarning;

    std::mutex m_openedMutex;
    std::condition_variable m_openedSignal;
    bool m_opened = false;
};

}  // namespace discovery
