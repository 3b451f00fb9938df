// The broadcaster on loopback: one socket on lo at a free port sending to a camera the test plays
// on 127.0.0.1, so nothing leaves the machine. Broadcasts between namespaces are in
// broad_caster_netns_test.cpp.
#include "discovery/broad_caster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/broadcast_messages.h"
#include "platform/trace/notepad_trace.h"
#include "platform/ui/manual_dispatcher.h"
#include "testing/loopback_camera.h"
#include "testing/recording_fakes.h"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using testing_support::FindReplyBytes;
using testing_support::FindReplyFields;
using testing_support::LoopbackCamera;
using testing_support::LoopbackOptions;
using testing_support::RecordingPrompt;
using testing_support::RecordingTarget;

// Waits for a trace line that contains the text.
class TraceWatch {
public:
    // Trace lines can come from another thread than the waiting test, so the hook appends each
    // under the mutex and wakes every waiter.
    TraceWatch()
        : m_hook([this](std::string_view line) {
              std::lock_guard lock(m_mutex);
              m_lines.emplace_back(line);
              m_changed.notify_all();
          }) {}

    // Searches every line seen since the watch was made, not only new ones, so a line traced
    // before the call still counts; false once the bound passes without a match.
    bool WaitFor(const std::string& text, std::chrono::milliseconds bound = 5s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] {
            for (const std::string& line : m_lines) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    // Declared last, the hook is built after and destroyed before the mutex, condition and lines
    // its callback uses, so no late trace line touches freed members.
    platform::ScopedTraceHook m_hook;
};

class BroadCasterTest : public ::testing::Test {
protected:
    // Replaces any earlier broadcaster and starts its receiver at once, so the sockets exist when
    // Start returns.
    void Start(BroadCasterOptions options) {
        m_broadCaster = std::make_unique<CBroadCaster>(m_dispatcher, m_prompt, std::move(options));
        ASSERT_EQ(m_broadCaster->StartReceiver(), 0);
    }
    // The loopback options give one socket on lo aimed at the test camera's port; the port that
    // socket got is kept so the camera can answer to it.
    void StartOnLoopback() {
        Start(LoopbackOptions(m_camera.Port()));
        ASSERT_EQ(m_broadCaster->SocketCount(), 1);
        m_port = m_broadCaster->SocketPorts().at(0);
    }
    // Sends a reply that surely is delivered and waits until its hand-over is queued: every
    // datagram the camera sent before it has then been taken or dropped.
    // Sends the marker and runs queued hand-overs until the marker itself has arrived, so
    // everything sent before it has been handed over or dropped.
    void SendMarkerAndRun() {
        const std::vector<uint8_t> marker = FindReplyBytes({.mac = "00:00:00:00:00:FF"});
        m_camera.SendTo(m_port, marker);
        const auto end = std::chrono::steady_clock::now() + 5s;
        // Each round waits up to 100 ms for a queued hand-over and runs whatever is queued, giving
        // up after 5 s; a dropped datagram queues nothing, so waiting for a fixed count of
        // hand-overs would not do.
        while (std::chrono::steady_clock::now() < end) {
            m_dispatcher.WaitForPending(1, 100ms);
            m_dispatcher.RunPending();
            // Only the newest datagram is compared, since nothing is sent after the marker.
            if (!m_target.received.empty() && m_target.received.back() == marker) {
                return;
            }
        }
        FAIL() << "the marker never arrived";
    }

    LoopbackCamera m_camera;
    platform::ManualDispatcher m_dispatcher;
    RecordingPrompt m_prompt;
    RecordingTarget m_target;
    std::unique_ptr<CBroadCaster> m_broadCaster;
    uint16_t m_port = 0;
};

TEST_F(BroadCasterTest, RequestGoesOutAndTheReplyArrivesOnTheDispatcherOnly) {
    StartOnLoopback();
    m_broadCaster->SetReceiveHandle(&m_target);
    auto request = FindRequest{}.Build();
    ASSERT_EQ(m_broadCaster->BroadCast(*request), 0);
    // The camera must see the request's bytes unchanged and coming from the broadcaster's own
    // port, which is where its reply is then sent.
    auto sent = m_camera.Receive(5000);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->bytes, *request);
    EXPECT_EQ(sent->fromPort, m_port);

    std::vector<uint8_t> reply = FindReplyBytes({});
    reply[101] = 'X';  // the receiver ends the mask field here
    m_camera.SendTo(sent->fromPort, reply);
    ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
    EXPECT_TRUE(m_target.received.empty()) << "handed over on the receiver thread";
    m_dispatcher.RunPending();
    ASSERT_EQ(m_target.received.size(), 1u);
    // The copy handed over has that byte set to 0, so the expected bytes are made the same way
    // before comparing.
    reply[101] = 0;
    EXPECT_EQ(m_target.received[0], reply);
    // Where it came from travels with it: anyone on the LAN can answer for any camera.
    ASSERT_EQ(m_target.sources.size(), 1u);
    // The source arrives in network order; converted it is the loopback address the camera sent
    // from.
    EXPECT_EQ(ntohl(m_target.sources[0].s_addr), INADDR_LOOPBACK);
}

TEST_F(BroadCasterTest, OnlyRepliesReachTheTargetWithTheirOwnLength) {
    StartOnLoopback();
    m_broadCaster->SetReceiveHandle(&m_target);
    // One full-length reply is delivered before the cases, so the 30-byte case comes after a
    // longer datagram through the same receiver.
    m_camera.SendTo(m_port, FindReplyBytes({}));
    ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
    m_dispatcher.RunPending();

    // Thirty bytes with the same two leading bytes as the oversized case below, then filler; the
    // case expects them delivered whole.
    std::vector<uint8_t> shortReply(30, 0x55);
    shortReply[0] = 0x82;
    shortReply[1] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool delivered;
    } cases[] = {
        {"a request, such as our own broadcast heard back", *FindRequest{}.Build(), false},
        {"not the protocol", std::vector<uint8_t>(124, 0x11), false},
        {"larger than the receive buffer", std::vector<uint8_t>(1700, 0x82), false},
        {"a 30-byte reply after a longer one", shortReply, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_target.received.clear();
        std::vector<uint8_t> bytes = c.bytes;
        // The 1700-byte case gets the same second byte as the short one, so its size alone must
        // keep it out.
        if (bytes.size() == 1700) {
            bytes[1] = 2;
        }
        m_camera.SendTo(m_port, bytes);
        SendMarkerAndRun();
        // Each case is followed by the marker: two received means the case's datagram got through,
        // one means it was dropped.
        ASSERT_EQ(m_target.received.size(), c.delivered ? 2u : 1u);
        if (c.delivered) {
            EXPECT_EQ(m_target.received[0], bytes) << "no bytes of an earlier datagram";
        }
    }
}

TEST_F(BroadCasterTest, ReplyWithoutTargetIsDroppedAndNothingIsQueued) {
    StartOnLoopback();
    // The watch exists before the send, so the trace line is caught even if it comes at once.
    TraceWatch trace;
    m_camera.SendTo(m_port, FindReplyBytes({}));
    ASSERT_TRUE(trace.WaitFor("[Receiver] : Not sent away."));
    EXPECT_EQ(m_dispatcher.Pending(), 0u);

    m_broadCaster->SetReceiveHandle(&m_target);
    // Only the marker arrives once a target is set: the earlier reply was not held back for it.
    SendMarkerAndRun();
    EXPECT_EQ(m_target.received.size(), 1u) << "the reply without a target did not wait";
}

// A copy queued for one target reaches nobody once the target changes or the receiver stops.
TEST_F(BroadCasterTest, QueuedCopyIsDroppedWhenTheTargetChangesOrTheReceiverStops) {
    // Each round builds a fresh broadcaster and resets it at the end, so the stopped and the
    // changed-target runs do not share state.
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "target changed");
        StartOnLoopback();
        RecordingTarget first;
        RecordingTarget second;
        m_broadCaster->SetReceiveHandle(&first);
        m_camera.SendTo(m_port, FindReplyBytes({}));
        // The copy is already queued for first before the stop or the change, so running the queue
        // afterwards tests that queued copy rather than a new receive.
        ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
        if (stop) {
            EXPECT_EQ(m_broadCaster->StopReceiver(), 0);
        } else {
            m_broadCaster->SetReceiveHandle(&second);
        }
        m_dispatcher.RunPending();
        EXPECT_TRUE(first.received.empty());
        EXPECT_TRUE(second.received.empty());
        m_broadCaster.reset();
    }
}

TEST_F(BroadCasterTest, QueuedCopyOutlivingTheBroadcasterReachesNobody) {
    StartOnLoopback();
    m_broadCaster->SetReceiveHandle(&m_target);
    m_camera.SendTo(m_port, FindReplyBytes({}));
    ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
    // The broadcaster is destroyed while its copy is still queued; running the queue afterwards
    // must hand nothing to the target.
    m_broadCaster.reset();
    m_dispatcher.RunPending();
    EXPECT_TRUE(m_target.received.empty());
}

// -1 answers a call with nothing to do, stopping while stopped or starting while running; 0
// answers one that did something.
TEST_F(BroadCasterTest, StartAndStopAnswerMinusOneWhenNothingIsToDo) {
    CBroadCaster broadCaster(m_dispatcher, m_prompt, LoopbackOptions(m_camera.Port()));
    EXPECT_EQ(broadCaster.StopReceiver(), -1);
    EXPECT_EQ(broadCaster.StartReceiver(), 0);
    EXPECT_EQ(broadCaster.StartReceiver(), -1);
    EXPECT_TRUE(broadCaster.IsRunning());
    EXPECT_EQ(broadCaster.StopReceiver(), 0);
    EXPECT_FALSE(broadCaster.IsRunning());
    EXPECT_EQ(broadCaster.StopReceiver(), -1);
    EXPECT_EQ(broadCaster.StartReceiver(), 0) << "a stopped receiver starts again";
    EXPECT_EQ(broadCaster.SocketCount(), 1);
}

// Linux hands a closed descriptor's number to the next socket at once: a broadcaster that kept
// sending on its closed slots would send through that unrelated socket.
TEST_F(BroadCasterTest, ClosedSocketsAreNeverSentOnAgain) {
    StartOnLoopback();
    ASSERT_EQ(m_broadCaster->StopReceiver(), 0);
    EXPECT_EQ(m_broadCaster->SocketCount(), 0);
    // The new socket takes the lowest free descriptor number, so a number the broadcaster kept
    // after closing could now name this one.
    platform::UniqueFd unrelated(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(unrelated.Valid());
    EXPECT_EQ(m_broadCaster->BroadCast(*FindRequest{}.Build()), 0);
    // BroadCast still answers 0 with no socket left, and the camera must hear nothing within 300
    // ms.
    EXPECT_FALSE(m_camera.Receive(300)) << "a datagram went out through a closed slot";
    EXPECT_TRUE(m_prompt.shown.empty());
}

TEST_F(BroadCasterTest, BroadcastOfNothingIsRefused) {
    StartOnLoopback();
    // Both a null pointer with a length and a real pointer with length 0 are refused.
    EXPECT_EQ(m_broadCaster->BroadCast(nullptr, 28), -1);
    uint8_t byte = 0;
    EXPECT_EQ(m_broadCaster->BroadCast(&byte, 0), -1);
    EXPECT_FALSE(m_camera.Receive(100));
}

TEST_F(BroadCasterTest, ReceiverWithoutSocketsEndsAndTheNextStartOpensThemAgain) {
    bool haveAdapter = false;
    BroadCasterOptions options = LoopbackOptions(m_camera.Port());
    auto loopbackAdapters = options.adapters;
    // The adapter list is read on each start: empty the first time, so the receiver finds no
    // socket and ends by itself, and the loopback list the second time.
    options.adapters = [&]() -> std::optional<std::vector<Adapter>> {
        return haveAdapter ? loopbackAdapters() : std::vector<Adapter>{};
    };
    CBroadCaster broadCaster(m_dispatcher, m_prompt, options);
    ASSERT_EQ(broadCaster.StartReceiver(), 0);
    // Polls up to 500 × 10 ms = 5 s for the receiver to end on its own.
    for (int i = 0; i < 500 && broadCaster.IsRunning(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(broadCaster.IsRunning());
    // With no socket, BroadCast sends nothing yet still answers 0.
    EXPECT_EQ(broadCaster.BroadCast(*FindRequest{}.Build()), 0) << "no socket: nothing sent";

    haveAdapter = true;
    ASSERT_EQ(broadCaster.StartReceiver(), 0);
    EXPECT_TRUE(broadCaster.IsRunning());
    EXPECT_EQ(broadCaster.SocketCount(), 1);
}

TEST_F(BroadCasterTest, AdapterPassAndHostNamePass) {
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    auto lo = [&](const char* name, bool loopbackFlag = false) {
        return Adapter{name, loopbackFlag, loopback};
    };
    // Eleven usable adapters, one more than the ten sockets the case expects at most.
    std::vector<Adapter> eleven(11, lo("lo"));
    const struct {
        const char* name;
        std::vector<Adapter> adapters;
        std::optional<std::vector<Adapter>> hostAddresses;
        bool occupyPort;
        int sockets;
        const char* trace;
    } cases[] = {
        {"a loopback adapter is skipped", {lo("lo", true)}, std::nullopt, false, 0, ""},
        {"an adapter without an IPv4 address is skipped",
         {Adapter{"lo", false, std::nullopt}},
         std::nullopt,
         false,
         0,
         ""},
        {"VMware in mixed case is skipped", {lo("lo"), lo("vmWare1")}, std::nullopt, false, 1, ""},
        {"an interface that is down is skipped",
         {Adapter{"lo", false, loopback, false, true}, lo("lo")},
         std::nullopt,
         false,
         1,
         ""},
        {"an interface that cannot broadcast is skipped",
         {Adapter{"lo", false, loopback, true, false}},
         std::nullopt,
         false,
         0,
         ""},
        {"eleven adapters give ten sockets", eleven, std::nullopt, false, 10, ""},
        {"a bind failure stores no count",
         {lo("lo"), lo("lo")},
         std::nullopt,
         true,
         0,
         "CBroadCaster::CreateSocket2 - [ERROR] Can't bind UDP socket."},
        {"the host name's addresses when no adapter gives a socket",
         {lo("lo", true)},
         std::vector<Adapter>{lo("lo"), lo("lo")},
         false,
         2,
         ""},
        {"an address no interface holds fails the host-name pass",
         {},
         std::vector<Adapter>{lo("lo"), Adapter{"", false, loopback}},
         false,
         0,
         "CBroadCaster::CreateSocket - [ERROR] Can't bind UDP socket."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BroadCasterOptions options = LoopbackOptions(m_camera.Port());
        // The lambdas capture c by reference; each broadcaster using them ends within the same
        // round, while c is alive.
        options.adapters = [&] { return std::optional<std::vector<Adapter>>(c.adapters); };
        if (c.hostAddresses) {
            // The host-name pass is turned on only for cases that give host addresses; the cases
            // show it used when no adapter gives a socket.
            options.hostNamePass = true;
            options.hostAddresses = [&] { return c.hostAddresses; };
        }
        platform::UniqueFd holder;
        if (c.occupyPort) {
            // A socket without SO_REUSEADDR keeps others off its port.
            holder.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in any{};
            any.sin_family = AF_INET;
            // Binding to port 0 takes a free port; held without SO_REUSEADDR it keeps the
            // broadcaster's bind on that port failing.
            ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
            socklen_t size = sizeof any;
            ::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&any), &size);
            // The broadcaster is pointed at the held port, so its bind fails and the pass opens no
            // socket.
            options.port = ntohs(any.sin_port);
        }
        std::vector<std::string> lines;
        platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
        CBroadCaster broadCaster(m_dispatcher, m_prompt, options);
        ASSERT_EQ(broadCaster.StartReceiver(), 0);
        EXPECT_EQ(broadCaster.SocketCount(), c.sockets);
        broadCaster.StopReceiver();
        // An empty trace text means the case checks only the socket count.
        if (*c.trace != '\0') {
            bool found = false;
            for (const std::string& line : lines) {
                found = found || line.find(c.trace) != std::string::npos;
            }
            EXPECT_TRUE(found) << c.trace;
        }
    }
}

// Halvorin's build: no Winsock lines and no host-name fallback, so no adapter means no socket.
TEST_F(BroadCasterTest, HalvorinVariantHasNoHostNamePass) {
    // Starts from that variant's options and takes only the ports and destination from the
    // loopback ones, so the variant's own choices stay.
    BroadCasterOptions options = BroadCasterOptions::Halvorin();
    const BroadCasterOptions loopback = LoopbackOptions(m_camera.Port());
    options.port = loopback.port;
    options.destination = loopback.destination;
    options.destinationPort = loopback.destinationPort;
    // No adapter at all, so only a host-name pass could open a socket.
    options.adapters = [] { return std::optional<std::vector<Adapter>>(std::vector<Adapter>{}); };
    bool askedForHostName = false;
    // Records whether the variant ever asks for the host name's addresses.
    options.hostAddresses = [&] {
        askedForHostName = true;
        return loopback.adapters();
    };
    std::vector<std::string> lines;
    {
        // The hook and broadcaster end inside this block, so every trace line is collected before
        // the lines are checked.
        platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
        CBroadCaster broadCaster(m_dispatcher, m_prompt, options);
        ASSERT_EQ(broadCaster.StartReceiver(), 0);
        EXPECT_EQ(broadCaster.SocketCount(), 0);
    }
    EXPECT_FALSE(askedForHostName);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Winsock"), std::string::npos) << line;
    }
}

// Where the kernel will not tie a socket to its interface (before Linux 5.7, without
// CAP_NET_RAW), each interface's socket is bound to its address and one wildcard socket on the
// same port takes what is sent to any other address: every reply arrives exactly once.
TEST_F(BroadCasterTest, RefusedDeviceBindingFallsBackToAddressBoundSockets) {
    // A port free on every address, for the address-bound socket and the wildcard one.
    uint16_t port = 0;
    {
        // The probe binds port 0 on any address to learn a free port, then closes at the end of
        // the block, leaving that port free for both of the broadcaster's sockets.
        platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ASSERT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        socklen_t size = sizeof any;
        ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&any), &size);
        port = ntohs(any.sin_port);
    }
    BroadCasterOptions options = LoopbackOptions(m_camera.Port());
    options.port = port;
    std::vector<std::string> tied;
    // Refuses every device binding with EPERM and records which interface each try named.
    options.bindToDevice = [&](int, const std::string& interface) {
        tied.push_back(interface);
        return EPERM;
    };
    TraceWatch trace;
    Start(options);
    // EPERM is 1 on Linux, and the trace carries that number.
    EXPECT_TRUE(trace.WaitFor("SO_BINDTODEVICE refused (1)"));
    ASSERT_EQ(m_broadCaster->SocketCount(), 1);
    EXPECT_TRUE(m_broadCaster->AddressBound());
    // One try only: once refused, no further device binding is attempted.
    EXPECT_EQ(tied, std::vector<std::string>{"lo"});
    m_port = port;
    m_broadCaster->SetReceiveHandle(&m_target);

    // The request leaves from the interface's own address and port.
    ASSERT_EQ(m_broadCaster->BroadCast(*FindRequest{}.Build()), 0);
    auto request = m_camera.Receive(5000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fromPort, port);

    // One reply to the socket's own address, one to an address only the wildcard socket hears
    // (as a broadcast reply is), then the marker.
    const std::vector<uint8_t> own = FindReplyBytes({.mac = "00:00:00:00:00:01"});
    const std::vector<uint8_t> other = FindReplyBytes({.mac = "00:00:00:00:00:02"});
    m_camera.SendTo(port, own);
    ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
    m_dispatcher.RunPending();
    sockaddr_in elsewhere{};
    elsewhere.sin_family = AF_INET;
    // An address on loopback other than the socket's own: the address-bound socket does not take
    // it, so only the wildcard socket can.
    elsewhere.sin_addr.s_addr = htonl(0x7F000002);
    elsewhere.sin_port = htons(port);
    ASSERT_EQ(::sendto(m_camera.Fd(), other.data(), other.size(), 0,
                       reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere),
              static_cast<ssize_t>(other.size()));
    ASSERT_TRUE(m_dispatcher.WaitForPending(1, 5s));
    m_dispatcher.RunPending();
    SendMarkerAndRun();
    // Three: both replies and the marker, each once, in the order sent.
    ASSERT_EQ(m_target.received.size(), 3u);
    EXPECT_EQ(m_target.received[0], own);
    EXPECT_EQ(m_target.received[1], other);
    EXPECT_EQ(m_broadCaster->StopReceiver(), 0);
}

// Tied or address-bound, the whole table is one or the other: a refusal at the second interface
// opens the first again by address, so no wildcard socket hears beside a tied one.
TEST_F(BroadCasterTest, DeviceBindingRefusedLaterReopensEverySocketByAddress) {
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    BroadCasterOptions options = LoopbackOptions(m_camera.Port());
    options.adapters = [loopback] {
        return std::optional<std::vector<Adapter>>(
            std::vector<Adapter>{{"lo", false, loopback}, {"lo", false, loopback}});
    };
    std::atomic<int> calls = 0;
    // The first tie succeeds and the second is refused, so the already tied first socket has to be
    // opened again by address.
    options.bindToDevice = [&](int, const std::string&) { return ++calls == 2 ? EPERM : 0; };
    TraceWatch trace;
    Start(options);
    ASSERT_TRUE(trace.WaitFor("SO_BINDTODEVICE refused (1)"));
    EXPECT_EQ(m_broadCaster->SocketCount(), 2);
    EXPECT_TRUE(m_broadCaster->AddressBound());
    EXPECT_EQ(calls.load(), 2) << "no device binding is tried once it was refused";
}

TEST_F(BroadCasterTest, SocketsTiedToTheirInterfacesWhenTheKernelAllows) {
    TraceWatch trace;
    Start(LoopbackOptions(m_camera.Port()));
    ASSERT_TRUE(trace.WaitFor("sockets tied to their interfaces (SO_BINDTODEVICE)"));
    EXPECT_EQ(m_broadCaster->SocketCount(), 1);
    EXPECT_FALSE(m_broadCaster->AddressBound());
}

// Any other failure to tie a socket is a failed pass, as a failed bind is.
TEST_F(BroadCasterTest, DeviceBindingFailureOtherThanRefusalStoresNoCount) {
    BroadCasterOptions options = LoopbackOptions(m_camera.Port());
    // ENODEV is 19 on Linux, the number the expected trace line carries.
    options.bindToDevice = [](int, const std::string&) { return ENODEV; };
    TraceWatch trace;
    Start(options);
    EXPECT_TRUE(trace.WaitFor("CBroadCaster::CreateSocket2 - [ERROR] Can't bind UDP socket. (19)"));
    EXPECT_EQ(m_broadCaster->SocketCount(), 0);
}

// A socket of this process on the broadcaster's port, bound as the broadcaster binds so both
// hold it. The port check remembers what it last said; it must still follow the sockets coming
// and going.
TEST_F(BroadCasterTest, PortWarningFollowsForeignSocketsComingAndGoing) {
    // SO_REUSEADDR on this socket lets it share a port with the broadcaster's; port 0 asks for a
    // free one, and a failed bind gives an empty descriptor.
    auto foreignSocket = [](uint16_t port) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(port);
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return platform::UniqueFd();
        }
        return fd;
    };
    platform::UniqueFd foreign = foreignSocket(0);
    ASSERT_TRUE(foreign.Valid());
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(::getsockname(foreign.Get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
    const uint16_t port = ntohs(bound.sin_port);

    BroadCasterOptions options = LoopbackOptions(m_camera.Port());
    options.port = port;
    Start(options);
    ASSERT_EQ(m_broadCaster->SocketPorts(), std::vector<uint16_t>{port});

    // The expected warning names this test process by its comm and pid, since the foreign socket
    // is its own.
    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    const std::string named =
        "Answers may have gone to another program on this computer that "
        "holds port " +
        std::to_string(port) + ": " + comm + " (pid " + std::to_string(::getpid()) + ").";
    EXPECT_EQ(m_broadCaster->PortSharedWarning(), named);
    EXPECT_EQ(m_broadCaster->PortSharedWarning(), named) << "asked again, nothing changed";

    // Closing the foreign socket leaves only the broadcaster's own on the port, so the warning
    // must go.
    foreign = platform::UniqueFd();
    EXPECT_EQ(m_broadCaster->PortSharedWarning(), "") << "the broadcaster's own sockets count not";

    // A new socket on the same port brings the same warning back.
    foreign = foreignSocket(port);
    ASSERT_TRUE(foreign.Valid());
    EXPECT_EQ(m_broadCaster->PortSharedWarning(), named);
}

}  // namespace
}  // namespace discovery
