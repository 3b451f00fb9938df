#include "streaming/rtp/udp_transmitter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/net/readiness_loop.h"
#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtcp.h"
#include "streaming/rtp/rtp_session.h"
#include "streaming/rtp/tests/loopback_udp.h"
#include "streaming/rtp/tests/rtp_test_packets.h"
#include "testing/test_process.h"

namespace streaming::rtp {
namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::MakeRtp;

void SendRaw(const std::vector<uint8_t>& bytes, uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    ASSERT_EQ(::sendto(fd.Get(), bytes.data(), bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

// Polls until count datagrams arrived or the bound passed.
std::vector<RawPacket> Receive(UdpTransmitter& transmitter, size_t count) {
    std::vector<RawPacket> out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        transmitter.WaitForIncomingData(100);
        transmitter.Poll(out);
    }
    return out;
}

TEST(UdpTransmitter, OpenChecksPortsAndBuffer) {
    UdpTransmitter unopened;
    EXPECT_EQ(unopened.Open(0), kRtpErrBadArgument);
    EXPECT_EQ(unopened.Open(65535), kRtpErrBadArgument);
    EXPECT_EQ(unopened.WaitForIncomingData(0), WaitOutcome::kError);
    EXPECT_FALSE(unopened.SendRtp(Bytes({1})));

    auto first = OpenOnLoopback();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Open(first->PortBase()), kRtpErrAlreadyCreated);
    // Either port taken fails the whole open.
    for (int offset : {0, 1, -1}) {
        UdpTransmitterParams params;
        params.portBase = static_cast<uint16_t>(first->PortBase() + offset);
        params.bindAddress.s_addr = htonl(INADDR_LOOPBACK);
        UdpTransmitter clash;
        EXPECT_EQ(clash.Open(params), kRtpErrSocket) << offset;
        EXPECT_EQ(clash.LastErrno(), EADDRINUSE);
        EXPECT_FALSE(clash.IsOpen());
    }
    if (::geteuid() == 0) {
        EXPECT_GE(first->ReceiveBufferBytes(), 1 << 20);
    }
    EXPECT_FALSE(first->SendRtp(Bytes({1})));  // no destination: nothing was sent
}

TEST(UdpTransmitter, AbortWakesAWaitAndIsRemembered) {
    auto transmitter = OpenOnLoopback();
    ASSERT_TRUE(transmitter);
    transmitter->AbortWait();
    EXPECT_EQ(transmitter->WaitForIncomingData(10000), WaitOutcome::kAborted);
    EXPECT_EQ(transmitter->WaitForIncomingData(0), WaitOutcome::kTimeout);

    const auto start = std::chrono::steady_clock::now();
    std::thread aborter([&] {
        std::this_thread::sleep_for(50ms);
        transmitter->AbortWait();
    });
    EXPECT_EQ(transmitter->WaitForIncomingData(30000), WaitOutcome::kAborted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 30-s wait
    aborter.join();
}

TEST(UdpTransmitter, OversizedDatagramSwitchesToSizedReads) {
    auto transmitter = OpenOnLoopback();
    ASSERT_TRUE(transmitter);
    std::vector<std::string> traces;
    platform::ScopedTraceHook hook([&](std::string_view line) { traces.emplace_back(line); });

    const auto big = MakeRtp(1, 0, 7, false, std::vector<uint8_t>(3000, 0x5A));
    const auto small = MakeRtp(2, 0, 7, false, {1, 2, 3});
    SendRaw(big, transmitter->PortBase());
    SendRaw(small, transmitter->PortBase());
    auto first = Receive(*transmitter, 1);
    ASSERT_EQ(first.size(), 1u);  // the big one was cut, so dropped
    EXPECT_EQ(std::vector<uint8_t>(first[0].data.Bytes().begin(), first[0].data.Bytes().end()),
              small);
    EXPECT_FALSE(first[0].rtcp);
    ASSERT_TRUE(first[0].sender);
    EXPECT_EQ(first[0].sender->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(traces.size(), 1u);

    SendRaw(big, transmitter->PortBase());
    SendRaw(small, static_cast<uint16_t>(transmitter->PortBase() + 1));
    auto second = Receive(*transmitter, 2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].data.Size(), big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), second[0].data.Bytes().begin()));
    EXPECT_TRUE(second[1].rtcp);
    EXPECT_EQ(traces.size(), 1u);  // traced once
}

// One odd datagram does not leave every later one a read of its own: once no large datagram
// came for a while, reads are batched into the shared blocks again. Each packet is charged the
// memory it holds: its slot of a block, or a buffer sized to it.
TEST(UdpTransmitter, SizedReadsLastOnlyWhileLargeDatagramsCome) {
    platform::ManualClock clock(1000);
    UdpTransmitterParams params;
    params.clock = &clock;
    params.sizedReadHoldMs = 500;
    auto transmitter = OpenOnLoopback(params);
    ASSERT_TRUE(transmitter);
    auto pool = PacketPool::Create();
    transmitter->SetPool(pool);
    const auto big = MakeRtp(1, 0, 7, false, std::vector<uint8_t>(3000, 0x5A));
    const auto small = MakeRtp(2, 0, 7, false, std::vector<uint8_t>(1388, 0x11));  // 1,400

    SendRaw(small, transmitter->PortBase());
    auto batched = Receive(*transmitter, 1);
    ASSERT_EQ(batched.size(), 1u);
    EXPECT_EQ(batched[0].data.Capacity(), 2048u) << "a block's slot is held, not the bytes";
    EXPECT_EQ(pool->AllocatedCount(), 0u);
    batched.clear();

    SendRaw(big, transmitter->PortBase());  // cut in a batched read
    SendRaw(small, transmitter->PortBase());
    ASSERT_EQ(Receive(*transmitter, 1).size(), 1u);
    EXPECT_TRUE(transmitter->SizedReads());
    clock.Advance(400);
    SendRaw(big, transmitter->PortBase());
    SendRaw(small, transmitter->PortBase());
    auto sized = Receive(*transmitter, 2);
    ASSERT_EQ(sized.size(), 2u);
    EXPECT_EQ(sized[0].data.Size(), big.size());
    EXPECT_EQ(sized[0].data.Capacity(), 4096u);
    EXPECT_EQ(sized[1].data.Capacity(), 2048u) << "a small datagram took a large buffer";
    sized.clear();

    clock.Advance(400);  // under the hold since the last large one
    SendRaw(small, transmitter->PortBase());
    ASSERT_EQ(Receive(*transmitter, 1).size(), 1u);
    EXPECT_TRUE(transmitter->SizedReads());
    clock.Advance(500);
    SendRaw(small, transmitter->PortBase());
    ASSERT_EQ(Receive(*transmitter, 1).size(), 1u);
    EXPECT_FALSE(transmitter->SizedReads()) << "reads stayed sized after large datagrams stopped";
}

// Datagram i: its size and bytes tell it apart from the others.
std::vector<uint8_t> Datagram(size_t i) {
    const size_t sizes[] = {12, 100, 1400, 2048, 1399};
    std::vector<uint8_t> bytes(sizes[i % std::size(sizes)]);
    for (size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<uint8_t>(i * 13 + k * 5);
    }
    return bytes;
}

bool Carries(const RawPacket& packet, size_t i) {
    const auto expected = Datagram(i);
    return packet.data.Size() == expected.size() &&
           std::equal(expected.begin(), expected.end(), packet.data.Bytes().begin());
}

// Datagrams are read side by side into shared blocks: whatever the host keeps, wherever it lets
// go of it and whichever thread runs a round, every packet keeps its own bytes, in order, none
// lost, also once every block is held and reads go to buffers of their own.
TEST(UdpTransmitter, PacketsKeepTheirBytesWhateverIsHeldAndWhereverReleased) {
    enum class Release { kAtOnce, kNever, kOnHostThread, kRoundsOnTwoThreads };
    const struct {
        const char* name;
        Release release;
    } cases[] = {
        {"released as read", Release::kAtOnce},
        {"every packet held (more than the blocks hold)", Release::kNever},
        {"released on the host's thread", Release::kOnHostThread},
        {"rounds alternate between two threads", Release::kRoundsOnTwoThreads},
    };
    constexpr size_t kWave = 40;
    constexpr size_t kWaves = 30;  // 1,200 datagrams: more than 16 blocks of 32 hold
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transmitter = OpenOnLoopback();
        ASSERT_TRUE(transmitter);
        // A pool the test keeps shows whether reads went to the blocks or to buffers of their own.
        auto pool = PacketPool::Create();
        transmitter->SetPool(pool);
        std::vector<RawPacket> held;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<RawPacket> handed;
        std::vector<size_t> handedIndex;
        bool done = false;
        size_t hostChecked = 0;
        size_t hostWrong = 0;
        std::thread host;
        if (c.release == Release::kOnHostThread) {
            host = std::thread([&] {
                std::unique_lock lock(mutex);
                for (;;) {
                    changed.wait(lock, [&] { return !handed.empty() || done; });
                    if (handed.empty()) {
                        return;
                    }
                    std::vector<RawPacket> batch = std::move(handed);
                    std::vector<size_t> indexes = std::move(handedIndex);
                    handed.clear();
                    handedIndex.clear();
                    lock.unlock();
                    for (size_t k = 0; k < batch.size(); ++k) {
                        hostWrong += Carries(batch[k], indexes[k]) ? 0 : 1;
                        ++hostChecked;
                    }
                    batch.clear();  // released here
                    lock.lock();
                }
            });
        }
        size_t next = 0;
        for (size_t wave = 0; wave < kWaves; ++wave) {
            for (size_t i = 0; i < kWave; ++i) {
                SendRaw(Datagram(wave * kWave + i), transmitter->PortBase());
            }
            std::vector<RawPacket> got;
            if (c.release == Release::kRoundsOnTwoThreads && wave % 2 == 1) {
                std::thread([&] { got = Receive(*transmitter, kWave); }).join();
            } else {
                got = Receive(*transmitter, kWave);
            }
            ASSERT_EQ(got.size(), kWave) << "wave " << wave;
            for (RawPacket& packet : got) {
                ASSERT_TRUE(Carries(packet, next)) << "datagram " << next;
                if (c.release == Release::kNever) {
                    held.push_back(std::move(packet));
                } else if (c.release == Release::kOnHostThread) {
                    std::lock_guard lock(mutex);
                    handed.push_back(std::move(packet));
                    handedIndex.push_back(next);
                    changed.notify_all();
                }
                ++next;
            }
        }
        if (host.joinable()) {
            {
                std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
            }
            host.join();
            EXPECT_EQ(hostChecked, kWave * kWaves);
            EXPECT_EQ(hostWrong, 0u) << "a packet changed before the host let go of it";
        }
        for (size_t i = 0; i < held.size(); ++i) {
            ASSERT_TRUE(Carries(held[i], i)) << "datagram " << i << " changed while held";
        }
        if (c.release == Release::kAtOnce) {
            EXPECT_EQ(pool->AllocatedCount(), 0u) << "reads left the shared blocks";
        } else if (c.release == Release::kNever) {
            EXPECT_GT(pool->AllocatedCount(), 0u) << "every block held, yet no read of its own";
        }
        // Packets outlive their transmitter.
        transmitter.reset();
        for (size_t i = 0; i < held.size(); ++i) {
            ASSERT_TRUE(Carries(held[i], i)) << "datagram " << i << " changed after close";
        }
    }
}

// With every packet let go between reads, each read lands where the one before it did, on memory
// still in the cache, rather than walking through the blocks.
TEST(UdpTransmitter, ReadsReuseTheFrontOfTheFirstFreeBlock) {
    constexpr size_t kWave = 40;  // more than one block holds: a wave spills into a second
    constexpr size_t kWaves = 12;
    auto transmitter = OpenOnLoopback();
    ASSERT_TRUE(transmitter);
    auto pool = PacketPool::Create();
    transmitter->SetPool(pool);
    std::set<const uint8_t*> places;
    size_t next = 0;
    for (size_t wave = 0; wave < kWaves; ++wave) {
        for (size_t i = 0; i < kWave; ++i) {
            SendRaw(Datagram(wave * kWave + i), transmitter->PortBase());
        }
        std::vector<RawPacket> got = Receive(*transmitter, kWave);
        ASSERT_EQ(got.size(), kWave) << "wave " << wave;
        for (const RawPacket& packet : got) {
            ASSERT_TRUE(Carries(packet, next)) << "datagram " << next;
            places.insert(packet.data.Data());
            ++next;
        }
    }  // each wave's packets are let go before the next is read
    EXPECT_EQ(pool->AllocatedCount(), 0u) << "reads left the shared blocks";
    // A wave's datagrams, plus one read's worth where a wave was read in other pieces.
    EXPECT_LE(places.size(), kWave + 8) << "reads walked through the blocks";
}

class Collector : public SessionListener {
public:
    void OnRtpPacket(const RtpPacket& packet) override {
        std::lock_guard lock(m_mutex);
        ++m_rtp;
        m_lastPayloadByte = packet.Payload().empty() ? -1 : packet.Payload()[0];
        m_changed.notify_all();
    }
    void OnAppPacket(uint8_t subtype, uint32_t ssrc, const std::array<char, 4>&,
                     std::span<const uint8_t>) override {
        std::lock_guard lock(m_mutex);
        m_appSubtype = subtype;
        m_appSsrc = ssrc;
        m_changed.notify_all();
    }
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 3s, done);
    }
    int m_rtp = 0;
    int m_lastPayloadByte = 0;
    int m_appSubtype = -1;
    uint32_t m_appSsrc = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

TEST(UdpTransmitter, TwoSessionsExchangeRtpAndRtcp) {
    auto a = OpenOnLoopback();
    auto b = OpenOnLoopback();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->AddDestination(Loopback(b->PortBase())));
    ASSERT_TRUE(b->AddDestination(Loopback(a->PortBase())));

    SessionParams params;
    params.rtcpMinIntervalMs = 50;
    params.pollWaitCapMs = 100;
    Collector atA;
    Collector atB;
    RtpSession sessionA;
    RtpSession sessionB;
    ASSERT_EQ(sessionA.Create(params, std::move(a), &atA), kRtpOk);
    ASSERT_EQ(sessionB.Create(params, std::move(b), &atB), kRtpOk);

    for (uint8_t i = 0; i < 5; ++i) {
        ASSERT_EQ(sessionA.SendPacket(Bytes({i, 0x11}), 96, i == 4, 3000), kRtpOk);
    }
    ASSERT_TRUE(atB.WaitFor([&] { return atB.m_rtp == 5; }));
    {
        auto lock = sessionB.BeginDataAccess();
        ASSERT_TRUE(sessionB.GotoFirstSourceWithData());
        int expected = 0;
        while (auto packet = sessionB.GetNextPacket()) {
            EXPECT_EQ(packet->Ssrc(), sessionA.LocalSsrc());
            EXPECT_EQ(packet->Payload()[0], expected++);
        }
        EXPECT_EQ(expected, 5);
    }

    ASSERT_EQ(sessionB.SendRtcpApp(15, {'I', 'C', 'V', 'A'}, Bytes({0, 0xA0, 0, 4, 0, 0, 0, 1})),
              kRtpOk);
    ASSERT_TRUE(atA.WaitFor([&] { return atA.m_appSubtype == 15; }));
    EXPECT_EQ(atA.m_appSsrc, sessionB.LocalSsrc());
    sessionA.Destroy();
    sessionB.Destroy();
}

// Counts what each hook brings, checking each session's packets come in order on one thread at a
// time.
class CountingListener : public SessionListener {
public:
    void OnRtpPacket(const RtpPacket& packet) override {
        EXPECT_FALSE(m_inRound.exchange(true)) << "two rounds of one session at once";
        if (!packet.Payload().empty() && packet.Payload()[0] != static_cast<uint8_t>(m_next)) {
            ++outOfOrder;
        }
        ++m_next;
        ++packets;
        m_inRound = false;
    }
    void OnPollThreadStep() override { ++steps; }

    std::atomic<int> packets{0};
    std::atomic<int> steps{0};
    std::atomic<int> outOfOrder{0};

private:
    std::atomic<bool> m_inRound{false};
    int m_next = 0;
};

size_t TasksBefore() {
    std::thread([] {}).join();  // a sanitizer's helper thread is not taken for one of ours
    return ::testing_support::ThreadCount();
}

// Many UDP sessions are read on the few shared readiness threads, not on a thread each, and lose
// nothing: every packet reaches its hook in order, and each session still sends its receiver
// reports.
TEST(UdpTransmitter, ManySessionsShareTheReadinessThreads) {
    constexpr int kSessions = 16;
    constexpr int kPackets = 40;
    const size_t tasksBefore = TasksBefore();

    auto reports = OpenOnLoopback();  // where every session sends its RTCP
    ASSERT_TRUE(reports);
    SessionParams params;
    params.rtcpMinIntervalMs = 50;
    params.pollWaitCapMs = 100;
    std::vector<std::unique_ptr<CountingListener>> listeners;
    std::vector<std::unique_ptr<RtpSession>> sessions;
    std::vector<uint16_t> ports;
    for (int i = 0; i < kSessions; ++i) {
        auto transmitter = OpenOnLoopback();
        ASSERT_TRUE(transmitter);
        ASSERT_TRUE(transmitter->AddDestination(Loopback(reports->PortBase())));
        ports.push_back(transmitter->PortBase());
        listeners.push_back(std::make_unique<CountingListener>());
        sessions.push_back(std::make_unique<RtpSession>());
        ASSERT_EQ(sessions.back()->Create(params, std::move(transmitter), listeners.back().get()),
                  kRtpOk);
    }
    EXPECT_LE(::testing_support::ThreadCount(), tasksBefore + ReadinessLoops::kMaxThreads);

    for (int n = 0; n < kPackets; ++n) {
        for (int i = 0; i < kSessions; ++i) {
            const auto packet = MakeRtp(static_cast<uint16_t>(n), static_cast<uint32_t>(n * 3000),
                                        0x1000 + static_cast<uint32_t>(i), n % 10 == 9,
                                        {static_cast<uint8_t>(n), 0x22});
            SendRaw(packet, ports[static_cast<size_t>(i)]);
        }
    }
    for (int i = 0; i < kSessions; ++i) {
        auto& listener = *listeners[static_cast<size_t>(i)];
        EXPECT_TRUE(::testing_support::WaitUntil([&] { return listener.packets == kPackets; }))
            << "session " << i << " got " << listener.packets;
        EXPECT_EQ(listener.outOfOrder, 0) << i;
        EXPECT_GT(listener.steps, 0) << i;
    }
    EXPECT_LE(::testing_support::ThreadCount(), tasksBefore + ReadinessLoops::kMaxThreads);

    // Every session reports, from its own SSRC, on its own schedule.
    std::set<uint32_t> reporters;
    std::vector<RawPacket> received;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reporters.size() < kSessions && std::chrono::steady_clock::now() < deadline) {
        reports->WaitForIncomingData(100);
        received.clear();
        reports->Poll(received);
        for (const RawPacket& packet : received) {
            if (auto compound = ParseRtcpCompound(packet.data.Bytes())) {
                for (const RtcpReport& report : compound->reports) {
                    reporters.insert(report.ssrc);
                }
            }
        }
    }
    for (const auto& session : sessions) {
        EXPECT_TRUE(reporters.count(session->LocalSsrc())) << session->LocalSsrc();
    }

    for (auto& session : sessions) {
        session->Destroy();
    }
    const std::vector<int> stepsAtClose = [&] {
        std::vector<int> steps;
        for (const auto& listener : listeners) {
            steps.push_back(listener->steps);
        }
        return steps;
    }();
    EXPECT_TRUE(::testing_support::WaitUntil(
        [&] { return ReadinessLoops::Instance().RunningThreads() == 0; }));
    for (size_t i = 0; i < listeners.size(); ++i) {
        EXPECT_EQ(listeners[i]->steps, stepsAtClose[i]) << "a hook after Destroy returned";
    }
}

// A session read on a shared thread may be deleted from its own hook: no hook follows, and its
// sockets close once the round is over.
TEST(UdpTransmitter, SessionDeletedFromItsOwnHookOnASharedThread) {
    class Deleting : public SessionListener {
    public:
        void OnRtpPacket(const RtpPacket&) override {
            ++packets;
            session.reset();
        }
        void OnPollThreadStep() override {
            if (!session) {
                ++stepsAfterDelete;
            }
        }
        std::unique_ptr<RtpSession> session = std::make_unique<RtpSession>();
        std::atomic<int> packets{0};
        std::atomic<int> stepsAfterDelete{0};
    };
    auto transmitter = OpenOnLoopback();
    ASSERT_TRUE(transmitter);
    const uint16_t port = transmitter->PortBase();
    Deleting listener;
    RtpSession* session = listener.session.get();
    ASSERT_EQ(session->Create(SessionParams{}, std::move(transmitter), &listener), kRtpOk);
    SendRaw(MakeRtp(1, 0, 7, false, {1}), port);
    SendRaw(MakeRtp(2, 0, 7, false, {2}), port);
    ASSERT_TRUE(::testing_support::WaitUntil([&] { return listener.packets > 0; }));
    // Its client leaves with the round that deleted it (the loop's lock orders that round before
    // what follows here), and the ports are given back.
    EXPECT_TRUE(::testing_support::WaitUntil(
        [] { return ReadinessLoops::Instance().RunningThreads() == 0; }));
    EXPECT_TRUE(::testing_support::WaitUntil([&] {
        UdpTransmitterParams params;
        params.portBase = port;
        params.bindAddress.s_addr = htonl(INADDR_LOOPBACK);
        return UdpTransmitter().Open(params) == kRtpOk;
    }));
    EXPECT_EQ(listener.packets, 1);
    EXPECT_EQ(listener.stepsAfterDelete, 0);
}

}  // namespace
}  // namespace streaming::rtp
