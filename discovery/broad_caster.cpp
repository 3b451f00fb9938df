/*
 * Sends UDP broadcasts out of each usable IPv4 interface and hands the replies to whichever
 * receive target is current, on the dispatcher. StartReceiver starts a thread that opens the
 * sockets: first from the interface list, then, when that yields none and hostNamePass is set,
 * from the host name's addresses. It then polls those sockets until StopReceiver signals the wake
 * descriptor. BroadCast sends through the same sockets, so the socket slots are shared under
 * m_socketMutex. The target lives in a shared Route whose epoch changes on every retarget or stop,
 * so a reply already posted reaches only the target that was current when it arrived.
 */
#include "discovery/broad_caster.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "discovery/port_holders.h"
#include "platform/net/socket_io.h"
#include "platform/trace/notepad_trace.h"

namespace discovery {
namespace {

// Names that every trace line carries, in the form "source: operation - ...".
constexpr char kSource[] = "BroadCaster";
constexpr char kCreateSocket[] = "CBroadCaster::CreateSocket";
constexpr char kCreateSocket2[] = "CBroadCaster::CreateSocket2";
constexpr char kRun[] = "CBroadCaster::Run";
constexpr char kBroadCast[] = "CBroadCaster::BroadCast";
// Bounds each poll; a stop request does not wait for it, because it also signals the wake
// descriptor.
constexpr int kWaitMs = 1000;
// The receiver cuts every reply here so that a mask text filling its field ends in the buffer.
constexpr size_t kTerminatorOffset = 101;

// Goes through unsigned char because std::toupper is undefined on the negative values a plain char
// can hold.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Interfaces in the order getifaddrs first names them, each with its first IPv4 address.
std::optional<std::vector<Adapter>> SystemAdapters() {
    ifaddrs* list = nullptr;
    // On failure the caller opens no sockets from this list.
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::vector<Adapter> adapters;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs lists an interface once for each address it has, so entries are merged by
        // name. The first entry sets the flags, and the first AF_INET address seen becomes the
        // adapter's address.
        auto it = std::find_if(adapters.begin(), adapters.end(),
                               [&](const Adapter& known) { return known.name == a->ifa_name; });
        if (it == adapters.end()) {
            const unsigned flags = a->ifa_flags;
            // "up" needs both IFF_UP and IFF_RUNNING; an interface that is up but not running is
            // later skipped as unusable.
            adapters.push_back({a->ifa_name, (flags & IFF_LOOPBACK) != 0, std::nullopt,
                                (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0,
                                (flags & IFF_BROADCAST) != 0});
            it = adapters.end() - 1;
        }
        if (!it->address && a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
            it->address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        }
    }
    ::freeifaddrs(list);
    return adapters;
}

// The host name's IPv4 addresses, each with the interface that holds it (none when no
// interface does, which fails like a bind to a foreign address).
std::optional<std::vector<Adapter>> HostNameAddresses() {
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when
    // gethostname cuts it.
    char name[128] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        platform::NotepadTrace("%s: %s - [ERROR] gethostname(). (%d)\n", kSource, kCreateSocket,
                               errno);
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(name, nullptr, &hints, &found); error != 0) {
        platform::NotepadTrace("%s: %s - [ERROR] gethostbyname(). (%d)\n", kSource, kCreateSocket,
                               error);
        return std::nullopt;
    }
    // If the interface list cannot be read, every address gets an empty name, and OpenSockets then
    // fails on the first one.
    std::vector<Adapter> local = SystemAdapters().value_or(std::vector<Adapter>{});
    std::vector<Adapter> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        in_addr address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        auto same = [&](const Adapter& x) {
            return x.address && x.address->s_addr == address.s_addr;
        };
        // An address already listed is skipped, so each appears once even when the resolver
        // repeats it.
        if (std::any_of(addresses.begin(), addresses.end(), same)) {
            continue;
        }
        auto holder = std::find_if(local.begin(), local.end(), same);
        addresses.push_back({holder != local.end() ? holder->name : std::string(),
                             holder != local.end() && holder->loopback, address});
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace

// The preset writes no "Winsock" trace lines, waits at most 300 ms for the sockets at start, and
// never falls back to the host name's addresses.
BroadCasterOptions BroadCasterOptions::Halvorin() {
    BroadCasterOptions options;
    options.winsockLines = false;
    options.startWait = std::chrono::milliseconds(300);
    options.hostNamePass = false;
    return options;
}

// The route is shared so that replies posted to the dispatcher can still check it after this
// object is gone. The receive buffer is zero-filled.
CBroadCaster::CBroadCaster(platform::Dispatcher& dispatcher, platform::Prompt& prompt,
                           BroadCasterOptions options)
    : m_dispatcher(dispatcher),
      m_prompt(prompt),
      m_options(std::move(options)),
      m_hTarget(std::make_shared<Route>()),
      m_pRecvBuffer(new uint8_t[kReceiveBufferSize]()) {
    if (m_options.winsockLines) {
        platform::NotepadTrace("== Winsock startup ==\n");
    }
}

// A running thread is stopped; one that ended by itself is only joined. Clearing the target and
// bumping the epoch makes replies still queued on the dispatcher return without calling anyone.
CBroadCaster::~CBroadCaster() {
    if (m_bRunning.load()) {
        StopReceiver();
    } else if (m_hThread.joinable()) {
        m_hThread.join();
    }
    {
        std::lock_guard lock(m_hTarget->mutex);
        m_hTarget->target = nullptr;
        ++m_hTarget->epoch;
    }
    if (m_options.winsockLines) {
        platform::NotepadTrace("== Winsock cleanup ==\n");
    }
}

// The epoch bumps even when the same target is set again, so replies posted earlier are dropped in
// either case.
void CBroadCaster::SetReceiveHandle(ReceiveTarget* target) {
    {
        std::lock_guard lock(m_hTarget->mutex);
        m_hTarget->target = target;
        ++m_hTarget->epoch;
    }
    platform::NotepadTrace(target != nullptr ? "Receive handle 'ON'.\n"
                                             : "Receive handle 'OFF'.\n");
}

// Returns -1 only while a thread is still running. Otherwise it returns 0, even when the wait
// timed out or no socket could be opened.
int CBroadCaster::StartReceiver() {
    platform::NotepadTrace("[Receiver start] : do.\n");
    if (m_hThread.joinable()) {
        if (m_bRunning.load()) {
            platform::NotepadTrace("[Receiver start] : already run thread...\n");
            return -1;
        }
        m_hThread.join();  // it ended on its own; a new one opens the sockets again
    }
    // These are reset before the thread starts, so the new thread sees no old stop request, and
    // the wait below waits for this thread's sockets and not a previous one's.
    m_bStop = false;
    m_wake.Clear();
    {
        std::lock_guard lock(m_openedMutex);
        m_opened = false;
    }
    m_bRunning = true;
    m_hThread = std::thread(ThreadProc, this);
    {
        // The first broadcast must find the sockets open; no longer than the fixed wait.
        std::unique_lock lock(m_openedMutex);
        // Returns as soon as Run sets m_opened, or after startWait, for example 300 ms under
        // Halvorin.
        m_openedSignal.wait_for(lock, m_options.startWait, [this] { return m_opened; });
    }
    platform::NotepadTrace("[Receiver start] : done.\n");
    return 0;
}

// Signalling the wake descriptor makes poll return at once instead of after up to kWaitMs. Returns
// -1 when no thread was running, after joining one that ended by itself.
int CBroadCaster::StopReceiver() {
    platform::NotepadTrace("[Receiver stop] : do.\n");
    if (m_bRunning.load() && m_hThread.joinable()) {
        m_bStop = true;
        m_wake.Signal();
        m_hThread.join();
        {
            std::lock_guard lock(m_hTarget->mutex);
            m_hTarget->target = nullptr;
            ++m_hTarget->epoch;
        }
        m_bStop = false;
        m_bRunning = false;
        platform::NotepadTrace("[Receiver stop] : done.\n");
        return 0;
    }
    if (m_hThread.joinable()) {
        m_hThread.join();
    }
    platform::NotepadTrace("[Receiver stop] : Did not run.\n");
    return -1;
}

// Returns -1 for null data or a length of zero or less. With no sockets open it returns 0 and
// sends nothing. A failed send is only traced and still gives 0. An invalid socket gives -1, but
// only after the sockets before it have already sent.
int CBroadCaster::BroadCast(const uint8_t* data, int length) {
    if (data == nullptr || length <= 0) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_options.destination;
    to.sin_port = htons(m_options.destinationPort);
    // Holding the lock through the sends keeps CloseSockets on the receiver thread from closing a
    // descriptor mid-send. It is released before the prompt is shown.
    std::unique_lock lock(m_socketMutex);
    for (int i = 0; i < m_nSocketCount; ++i) {
        if (!m_Sockets[i].Valid()) {
            lock.unlock();
            m_prompt.Show("Invalid Socket.\n");
            return -1;
        }
        // Out through the adapter, with its own address as the source, whatever the routes say.
        iovec part{const_cast<uint8_t*>(data), static_cast<size_t>(length)};
        // The control buffer is aligned for cmsghdr, as CMSG_FIRSTHDR and CMSG_DATA need. An
        // interface index of 0, which if_nametoindex gives for an unknown name, leaves the choice
        // of interface to the kernel.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(m_socketIndexes[i]);
        info.ipi_spec_dst = m_socketAddresses[i];
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        // A short or failed send is traced with errno, and the other sockets still send.
        if (::sendmsg(m_Sockets[i].Get(), &message, MSG_NOSIGNAL) != length) {
            platform::NotepadTrace("%s: %s - [ERROR]: %d.\n", kSource, kBroadCast, errno);
        }
    }
    return 0;
}

int CBroadCaster::SocketCount() const {
    std::lock_guard lock(m_socketMutex);
    return m_nSocketCount;
}

// Reads each socket's bound port back from the kernel, which matters when the configured port is 0
// and each socket got a port of its own.
std::vector<uint16_t> CBroadCaster::SocketPorts() const {
    std::lock_guard lock(m_socketMutex);
    std::vector<uint16_t> ports;
    for (int i = 0; i < m_nSocketCount; ++i) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(m_Sockets[i].Get(), reinterpret_cast<sockaddr*>(&local), &size);
        ports.push_back(ntohs(local.sin_port));
    }
    return ports;
}

// True only when the address-bound path was taken, since only that path opens the wildcard receive
// socket.
bool CBroadCaster::AddressBound() const {
    std::lock_guard lock(m_socketMutex);
    return m_receiveSocket.Valid();
}

// Compares the inodes of this object's own sockets with the other holders of the port that
// ForeignInodes reports. The warning text is rebuilt only when that set changes; otherwise the
// cached text is returned, empty when nobody else holds the port.
std::string CBroadCaster::PortSharedWarning() const {
    if (m_options.port == 0) {
        return {};  // a free port per socket is nobody else's
    }
    std::vector<uint64_t> own;
    {
        std::lock_guard lock(m_socketMutex);
        auto note = [&own](const platform::UniqueFd& fd) {
            struct stat status {};
            if (fd.Valid() && ::fstat(fd.Get(), &status) == 0) {
                own.push_back(static_cast<uint64_t>(status.st_ino));
            }
        };
        for (const platform::UniqueFd& fd : m_Sockets) {
            note(fd);
        }
        note(m_receiveSocket);
    }
    std::vector<uint64_t> foreign = ForeignInodes(m_options.port, own);
    std::lock_guard lock(m_portCheckMutex);
    if (foreign != m_foreignInodes) {
        m_portWarning =
            foreign.empty() ? std::string() : PortUseText(m_options.port, Holders(foreign));
        m_foreignInodes = std::move(foreign);
    }
    return m_portWarning;
}

int CBroadCaster::ThreadProc(CBroadCaster* self) {
    self->Run();
    return 0;
}

// m_opened is set even when no socket opened, so StartReceiver stops waiting; the loop below then
// ends on its first pass.
void CBroadCaster::Run() {
    platform::NotepadTrace("[Receiver] : run.\n");
    CreateSocket2();
    if (SocketCount() == 0 && m_options.hostNamePass) {
        CreateSocket();
    }
    {
        std::lock_guard lock(m_openedMutex);
        m_opened = true;
    }
    m_openedSignal.notify_all();

    std::vector<pollfd> waits;
    while (!m_bStop.load()) {
        waits.clear();
        {
            // The poll set is rebuilt on every pass under the socket lock, so it reflects the
            // sockets currently held.
            std::lock_guard lock(m_socketMutex);
            for (int i = 0; i < m_nSocketCount; ++i) {
                waits.push_back({m_Sockets[i].Get(), POLLIN, 0});
            }
            // The wildcard receiver is polled only together with at least one sending socket.
            if (m_nSocketCount > 0 && m_receiveSocket.Valid()) {
                waits.push_back({m_receiveSocket.Get(), POLLIN, 0});
            }
        }
        // Counted before the wake descriptor is appended, so the read loop below never calls
        // recvfrom on it.
        const size_t sockets = waits.size();
        if (sockets == 0) {
            // As a wait on an empty set fails: the receiver ends and the next Find starts anew.
            platform::NotepadTrace("%s: %s - [ERROR] select(). (%d)\n", kSource, kRun, EINVAL);
            break;
        }
        waits.push_back({m_wake.Fd(), POLLIN, 0});
        int ready = ::poll(waits.data(), waits.size(), kWaitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::NotepadTrace("%s: %s - [ERROR] select(). (%d)\n", kSource, kRun, errno);
            break;
        }
        // On a timeout or a stop request, the loop goes back to its m_bStop check.
        if (ready == 0 || m_bStop.load()) {
            continue;
        }
        for (size_t i = 0; i < sockets; ++i) {
            if ((waits[i].revents & (POLLIN | POLLERR)) == 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_TRUNC makes recvfrom return the datagram's full length even when the buffer was
            // too small, which the next check uses to drop cut datagrams. MSG_DONTWAIT keeps a
            // readiness that has gone stale from blocking the thread.
            ssize_t n = ::recvfrom(waits[i].fd, m_pRecvBuffer.get(), kReceiveBufferSize,
                                   MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                   &fromLength);
            // A failed or empty read ends this pass over the sockets. Ready sockets not yet read
            // stay readable and are picked up by the next poll.
            if (n <= 0) {
                platform::NotepadTrace("%s: %s - [ERROR]: %d.\n", kSource, kRun, errno);
                break;
            }
            if (static_cast<size_t>(n) > kReceiveBufferSize) {
                platform::NotepadTrace("%s: %s - [ERROR]: datagram of %zd bytes cut; dropped.\n",
                                       kSource, kRun, n);
                continue;
            }
            const uint8_t* bytes = m_pRecvBuffer.get();
            // Only datagrams marked with kMagic and the reply direction reach the target;
            // everything else is dropped silently.
            if (bytes[0] == kMagic && bytes[1] == kDirectionReply) {
                Deliver(static_cast<size_t>(n), from.sin_addr);
            }
        }
    }
    // Sockets close whenever the loop ends, whether on a stop request or an error. m_bRunning is
    // cleared last, so StartReceiver only joins after the sockets are gone.
    CloseSockets();
    platform::NotepadTrace("[Receiver] : exit.\n");
    m_bRunning = false;
}

// Copies the reply because the next recvfrom reuses the buffer. A 150-byte reply keeps its 150
// bytes but gets a zero at offset 101; one of 101 bytes or fewer is left as it came.
void CBroadCaster::Deliver(size_t length, in_addr source) {
    uint64_t epoch;
    bool targeted;
    {
        std::lock_guard lock(m_hTarget->mutex);
        epoch = m_hTarget->epoch;
        targeted = m_hTarget->target != nullptr;
    }
    if (!targeted) {
        platform::NotepadTrace("[Receiver] : Not sent away.\n");
        return;
    }
    std::vector<uint8_t> copy(m_pRecvBuffer.get(), m_pRecvBuffer.get() + length);
    if (length > kTerminatorOffset) {
        copy[kTerminatorOffset] = 0;
    }
    // Only the target of this moment, and only while it still is the target, gets the copy.
    m_dispatcher.Post([route = m_hTarget, epoch, source, copy = std::move(copy)] {
        ReceiveTarget* target;
        {
            std::lock_guard lock(route->mutex);
            if (route->epoch != epoch) {
                return;
            }
            target = route->target;
        }
        if (target != nullptr) {
            target->OnReceiveFrom(copy, source);
        }
    });
}

// Skips loopback interfaces and any whose name contains LOOPBACK or VMWARE, in any case. It also
// skips interfaces without an IPv4 address, not up and running, or without broadcast. The first
// kMaxSockets that remain are kept, in list order. The socket count is printed only on success.
void CBroadCaster::CreateSocket2() {
    std::optional<std::vector<Adapter>> adapters =
        m_options.adapters ? m_options.adapters() : SystemAdapters();
    if (!adapters) {
        return;
    }
    std::vector<Adapter> usable;
    for (const Adapter& a : *adapters) {
        std::string name = Upper(a.name);
        if (a.loopback || name.find("LOOPBACK") != std::string::npos ||
            name.find("VMWARE") != std::string::npos || !a.address || !a.up || !a.broadcast) {
            continue;
        }
        usable.push_back(a);
        if (usable.size() == kMaxSockets) {
            break;
        }
    }
    if (OpenSockets(usable, kCreateSocket2, true)) {
        platform::ConsoleLine("Socket Count : %d\n", SocketCount());
    }
}

void CBroadCaster::CreateSocket() {
    std::optional<std::vector<Adapter>> addresses =
        m_options.hostAddresses ? m_options.hostAddresses() : HostNameAddresses();
    if (!addresses) {
        return;
    }
    // Only the first kMaxSockets addresses are used; the rest are dropped.
    if (addresses->size() > kMaxSockets) {
        addresses->resize(kMaxSockets);
    }
    OpenSockets(*addresses, kCreateSocket, false);
}

bool CBroadCaster::OpenSockets(const std::vector<Adapter>& adapters, const char* operation,
                               bool announce) {
    // Sockets tied to their interfaces first; where the kernel refuses that to this process,
    // sockets bound to the interfaces' addresses send (and take replies sent to them), and one
    // wildcard socket takes the broadcast replies, which an address-bound socket never sees.
    size_t announced = 0;
    // The first pass ties each socket to its interface and binds it to the wildcard address on the
    // port. The second pass runs only when that tie was refused for lack of permission. Any other
    // failure returns false and leaves the stored sockets as they were; sockets opened so far
    // close with the local array.
    for (const bool byAddress : {false, true}) {
        std::array<platform::UniqueFd, kMaxSockets> sockets;
        std::array<unsigned, kMaxSockets> indexes{};
        bool refused = false;
        int count = 0;
        for (const Adapter& a : adapters) {
            if (count == kMaxSockets) {
                break;
            }
            const in_addr address = a.address.value_or(in_addr{});
            // Keeps the second pass from printing the address lines the first pass already
            // printed.
            if (announce && static_cast<size_t>(count) >= announced) {
                platform::ConsoleLine("(IPv4: %s)\n", platform::DottedText(address).c_str());
                announced = static_cast<size_t>(count) + 1;
            }
            platform::UniqueFd fd = BroadcastSocket(operation);
            if (!fd.Valid()) {
                return false;
            }
            // An empty name comes only from the host-name path, for an address that no interface
            // holds.
            if (a.name.empty()) {  // an address no interface holds
                platform::NotepadTrace("%s: %s - [ERROR] Can't bind UDP socket. (%d)\n", kSource,
                                       operation, EADDRNOTAVAIL);
                return false;
            }
            if (!byAddress) {
                if (int error = TieToDevice(fd.Get(), a.name); error == EPERM || error == EACCES) {
                    platform::NotepadTrace(
                        "%s: %s - SO_BINDTODEVICE refused (%d): sockets bound to the interfaces' "
                        "addresses, and one wildcard socket for the broadcast replies.\n",
                        kSource, operation, error);
                    refused = true;
                    break;
                } else if (error != 0) {
                    platform::NotepadTrace("%s: %s - [ERROR] Can't bind UDP socket. (%d)\n",
                                           kSource, operation, error);
                    return false;
                }
            }
            // SO_REUSEADDR, set in BroadcastSocket, lets several sockets bind the same port, both
            // the per-interface ones and the wildcard receiver.
            if (!Bind(fd.Get(), byAddress ? address : in_addr{htonl(INADDR_ANY)}, operation)) {
                return false;
            }
            indexes[count] = ::if_nametoindex(a.name.c_str());
            sockets[count] = std::move(fd);
            ++count;
        }
        if (refused) {
            continue;
        }
        platform::UniqueFd receiver;
        // With an empty adapter list, zero sockets are stored and true is returned. Run then ends
        // its loop at once.
        if (byAddress && count > 0) {
            receiver = BroadcastSocket(operation);
            if (!receiver.Valid() || !Bind(receiver.Get(), in_addr{htonl(INADDR_ANY)}, operation)) {
                return false;
            }
        } else if (count > 0) {
            platform::NotepadTrace("%s: %s - sockets tied to their interfaces (SO_BINDTODEVICE).\n",
                                   kSource, operation);
        }
        // adapters[i] still matches sockets[i] here, because the loop above never skips an adapter
        // without leaving the loop.
        std::lock_guard lock(m_socketMutex);
        for (int i = 0; i < count; ++i) {
            m_Sockets[i] = std::move(sockets[i]);
            m_socketAddresses[i] = adapters[i].address.value_or(in_addr{});
            m_socketIndexes[i] = indexes[i];
        }
        m_receiveSocket = std::move(receiver);
        m_nSocketCount = count;
        return true;
    }
    return false;
}

// Returns an invalid descriptor, and closes the socket, if either option cannot be set.
// SO_BROADCAST is what permits sending to a broadcast address.
platform::UniqueFd CBroadCaster::BroadcastSocket(const char* operation) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        platform::NotepadTrace("%s: %s - [ERROR] Can't create receive socket.\n", kSource,
                               operation);
        return fd;
    }
    int on = 1;
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        platform::NotepadTrace("%s: %s - [ERROR] Can't 'SO_BROADCAST' setup !!!\n", kSource,
                               operation);
        return {};
    }
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        platform::NotepadTrace("%s: %s - [ERROR] Can't 'SO_REUSEADDR' setup !!!\n", kSource,
                               operation);
        return {};
    }
    return fd;
}

// A configured port of 0 lets the kernel choose a free port for each socket.
bool CBroadCaster::Bind(int fd, in_addr address, const char* operation) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(m_options.port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        platform::NotepadTrace("%s: %s - [ERROR] Can't bind UDP socket. (%d)\n", kSource, operation,
                               errno);
        return false;
    }
    return true;
}

// The options' hook replaces the real setsockopt when it is set. Either way the result is 0 on
// success or an errno value, which OpenSockets sorts into refused or failed.
int CBroadCaster::TieToDevice(int fd, const std::string& interface) {
    if (m_options.bindToDevice) {
        return m_options.bindToDevice(fd, interface);
    }
    return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                        static_cast<socklen_t>(interface.size())) == 0
               ? 0
               : errno;
}

// Resets every slot, not only the first m_nSocketCount, so no descriptor outlives the thread.
void CBroadCaster::CloseSockets() {
    std::lock_guard lock(m_socketMutex);
    for (int i = 0; i < kMaxSockets; ++i) {
        m_Sockets[i].Reset();
    }
    m_receiveSocket.Reset();
    m_nSocketCount = 0;
}

}  // namespace discovery
