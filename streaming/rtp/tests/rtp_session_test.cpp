/*
 * Drives RtpSession end to end over a FakeLink. Packets and compounds are injected as if received,
 * and everything the session sends is read back. RecordingListener records each hook under a mutex
 * and wakes waiters through a condition variable, so tests that run the poll thread wait with a
 * bound. Tests that turn the thread off call Poll(0) and then inspect state directly. The cases
 * cover receive filtering and queue order, SSRC hand-over, RTCP reports, teardown from other
 * threads and from hooks, concurrent sending and error codes.
 */
#include "streaming/rtp/rtp_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/trace/notepad_trace.h"
#include "streaming/rtp/rtcp.h"
#include "streaming/rtp/tests/fake_transmitter.h"
#include "streaming/rtp/tests/rtp_test_packets.h"

namespace streaming::rtp {
namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::MakeRtp;

// Stands for the remote sender's SSRC, which the receive filters compare against.
constexpr uint32_t kCamera = 0x5EC0CA11;
constexpr std::array<char, 4> kIcva = {'I', 'C', 'V', 'A'};

// Records every hook; tests wait on it with a bound.
class RecordingListener : public SessionListener {
public:
    // One received APP packet, copied out of the span the hook is given.
    struct App {
        uint8_t subtype;
        uint32_t ssrc;
        std::array<char, 4> name;
        std::vector<uint8_t> data;
    };

    // Runs on the session's delivery thread and records arrival order, which may differ from the
    // queue's order.
    void OnRtpPacket(const RtpPacket& packet) override {
        std::lock_guard lock(m_mutex);
        CheckOpen();
        m_sequences.push_back(packet.SequenceNumber());
        m_changed.notify_all();
    }
    void OnAppPacket(uint8_t subtype, uint32_t ssrc, const std::array<char, 4>& name,
                     std::span<const uint8_t> data) override {
        // The test callback runs before the mutex is taken, so it may block or call back into the
        // session without holding the listener's lock.
        if (onApp) {
            onApp();
        }
        std::lock_guard lock(m_mutex);
        CheckOpen();
        m_apps.push_back({subtype, ssrc, name, {data.begin(), data.end()}});
        m_changed.notify_all();
    }
    void OnPollThreadStep() override {
        if (onStep) {
            onStep();
        }
        std::lock_guard lock(m_mutex);
        CheckOpen();
        ++m_steps;
        m_changed.notify_all();
    }

    // condition_variable::wait_for runs the predicate with m_mutex held, so predicates must read
    // fields directly. Calling Sequences() or Steps() there would lock the mutex a second time.
    // Returns false if the bound passes with the predicate still false.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, done);
    }
    // Each getter returns a copy, so callers can inspect it after the lock is released.
    std::vector<uint16_t> Sequences() {
        std::lock_guard lock(m_mutex);
        return m_sequences;
    }
    std::vector<App> Apps() {
        std::lock_guard lock(m_mutex);
        return m_apps;
    }
    int Steps() {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    // After this, any hook is a fault.
    void Close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    // Counts hooks that arrived after Close(). A nonzero result means the session called back
    // after it was torn down.
    int LateHooks() {
        std::lock_guard lock(m_mutex);
        return m_lateHooks;
    }

    std::function<void()> onApp;
    std::function<void()> onStep;
    // Read under the lock by WaitFor predicates.
    std::vector<uint16_t> m_sequences;
    // Public for the same reason as m_sequences: WaitFor predicates read them under the lock.
    std::vector<App> m_apps;
    int m_steps = 0;

private:
    // Called with m_mutex already held by each hook.
    void CheckOpen() {
        if (m_closed) {
            ++m_lateHooks;
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_lateHooks = 0;
};

// Shared defaults. Tests copy them and override the fields they exercise.
SessionParams Params() {
    SessionParams params;
    params.cname = "tester@example";
    params.rtcpMinIntervalMs = 60000;  // no scheduled report unless a test wants one
    // Bounds each wait of the poll thread, so steps keep coming even when nothing arrives.
    params.pollWaitCapMs = 50;
    return params;
}

// Members are destroyed in reverse order, so the session goes before the listener it calls and
// before the link its transmitter shares.
struct Started {
    // The link is shared with the transmitter, so the test can still inject and inspect after
    // ownership of the transmitter passes to the session.
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    RecordingListener listener;
    RtpSession session;

    explicit Started(const SessionParams& params = Params()) {
        // EXPECT rather than ASSERT, since a constructor cannot return early. Failures show up
        // here and in later checks.
        EXPECT_EQ(session.Create(params, std::make_unique<FakeTransmitter>(link), &listener),
                  kRtpOk);
    }
};

// Builds an RR with no blocks, an SDES and an APP, all from the given SSRC, as a peer's compound
// would arrive.
std::vector<uint8_t> AppCompound(uint32_t ssrc, uint8_t subtype, std::vector<uint8_t> data) {
    std::vector<uint8_t> out;
    AppendReport(out, ssrc, nullptr, {});
    AppendSdesCname(out, ssrc, "camera");
    AppendApp(out, subtype, ssrc, kIcva, data);
    return out;
}

TEST(RtpSession, PacketsReachHookAndQueueInOrder) {
    Started s;
    // Sent out of order, and only 7 carries the marker. The first payload byte echoes the sequence
    // so queued packets can be matched to it.
    for (uint16_t sequence : {7, 5, 6}) {
        s.link->Inject(MakeRtp(sequence, 9000, kCamera, sequence == 7, {uint8_t(sequence), 1, 2}),
                       false);
    }
    // A packet with the session's own SSRC and a 3-byte packet must both reach neither the hook
    // nor the queue.
    s.link->Inject(MakeRtp(4, 9000, s.session.LocalSsrc()), false);  // our own, looped back
    s.link->Inject(Bytes({0x80, 0x60, 0x00}), false);                // malformed
    // Waiting for three sequences and then one more step lets the two rejected packets be handled
    // before the hook's list is checked.
    ASSERT_TRUE(s.listener.WaitFor([&] { return s.listener.m_sequences.size() >= 3; }));
    const int steps = s.listener.Steps();
    ASSERT_TRUE(s.listener.WaitFor([&] { return s.listener.m_steps > steps; }));
    EXPECT_EQ(s.listener.Sequences(), (std::vector<uint16_t>{7, 5, 6}));  // arrival order

    // The returned lock must stay held while the source cursor and GetNextPacket are used.
    auto lock = s.session.BeginDataAccess();
    ASSERT_TRUE(s.session.GotoFirstSourceWithData());
    std::vector<uint16_t> taken;
    while (auto packet = s.session.GetNextPacket()) {
        EXPECT_EQ(packet->Ssrc(), kCamera);
        EXPECT_EQ(packet->Payload()[0], packet->SequenceNumber());
        EXPECT_EQ(packet->Payload().size(), 3u);
        EXPECT_EQ(packet->Marker(), packet->SequenceNumber() == 7);
        taken.push_back(packet->SequenceNumber());
    }
    // The queue yields sequence order 5, 6, 7, unlike the hook's arrival order 7, 5, 6.
    EXPECT_EQ(taken, (std::vector<uint16_t>{5, 6, 7}));
    EXPECT_FALSE(s.session.GotoNextSourceWithData());
}

TEST(RtpSession, AppDeliveredWithSourcesUnlocked) {
    Started s;
    // While the hook runs, another thread must be able to take the sources lock. The probe is
    // joined after the hook returns, so a hook called with the lock held fails instead of hanging.
    std::atomic<bool> acquired{false};
    // Joiner's destructor joins the probe even when an ASSERT returns early. Destroying a joinable
    // std::thread would otherwise call std::terminate.
    std::atomic<bool> lockFree{false};
    std::thread probe;
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joiner{probe};
    // The hook waits up to 1000 × 10 ms for the probe to take the sources lock. If the hook had
    // been called with the lock held, acquired would stay false, and the probe would finish only
    // after the hook returned.
    s.listener.onApp = [&] {
        probe = std::thread([&] {
            auto lock = s.session.BeginDataAccess();
            acquired = true;
        });
        for (int i = 0; i < 1000 && !acquired; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        lockFree = acquired.load();
    };
    s.link->Inject(AppCompound(kCamera, 15, Bytes({0x00, 0xA0, 0x00, 0x04, 0, 0, 0, 7})), true);
    // An APP under the session's own SSRC must not reach the hook, so exactly one app is expected.
    s.link->Inject(AppCompound(s.session.LocalSsrc(), 15, Bytes({1, 2, 3, 4})), true);  // ours
    ASSERT_TRUE(s.listener.WaitFor([&] { return !s.listener.m_apps.empty(); }));
    ASSERT_TRUE(s.listener.WaitFor([&] { return s.listener.m_steps > 0; }));
    auto apps = s.listener.Apps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].subtype, 15);
    EXPECT_EQ(apps[0].ssrc, kCamera);
    EXPECT_EQ(apps[0].name, kIcva);
    EXPECT_EQ(apps[0].data, Bytes({0x00, 0xA0, 0x00, 0x04, 0, 0, 0, 7}));
    EXPECT_TRUE(lockFree);
}

// Converts a host-order IPv4 address and port to the network order sockaddr_in holds.
sockaddr_in From(uint32_t hostOrderAddress, uint16_t port) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = htonl(hostOrderAddress);
    sender.sin_port = htons(port);
    return sender;
}

// Packets from anyone but the camera, of another payload type or of a second SSRC are neither
// queued nor handed to the hooks; each sender's first drop is traced, and its count at the end.
TEST(RtpSession, TakesOnlyTheCamerasPackets) {
    // Traces can arrive from the session's code while the test runs, hence the separate mutex
    // around the vector.
    std::vector<std::string> traces;
    std::mutex tracesMutex;
    platform::ScopedTraceHook hook([&](std::string_view line) {
        std::lock_guard lock(tracesMutex);
        traces.emplace_back(line);
    });
    SessionParams params = Params();
    // Without the poll thread, the single Poll(0) below handles every injected packet before any
    // check.
    params.usePollThread = false;
    params.receive.cameraAddress = in_addr{htonl(0x0A000009)};  // 10.0.0.9
    params.receive.payloadType = 96;
    params.receive.lockSsrc = true;
    params.receive.announcedSsrc = kCamera;
    Started s(params);
    const sockaddr_in camera = From(0x0A000009, 6970);
    const sockaddr_in cameraRtcp = From(0x0A000009, 6971);
    const sockaddr_in intruder = From(0x0A000042, 5004);
    const uint32_t kIntruder = 0x1D1D1D1D;
    const std::vector<uint8_t> idr = {0x65, 0xEE, 0xEE, 0xEE};
    for (uint16_t sequence = 1; sequence <= 6; ++sequence) {
        // Only these six packets, of type 96 with SSRC kCamera and payload starting with 1, may be
        // queued. The idr payload starts with 0x65, so any leaked packet fails the payload check.
        s.link->Inject(MakeRtp(sequence, 9000, kCamera, sequence == 6, {1, 2}), false, 0, camera);
        // Everything the intruder sends sorts before the camera's packets. A copy under the
        // announced SSRC passes as from another address of the camera's, and goes as a duplicate.
        s.link->Inject(MakeRtp(sequence, 100, kIntruder, true, idr), false, 0, intruder);
        s.link->Inject(MakeRtp(sequence, 100, kCamera, true, idr), false, 0, intruder);
        s.link->Inject(MakeRtp(100 + sequence, 9000, kCamera, true, idr, 97), false, 0, camera);
        // The camera's address with a second SSRC, dropped under the lock on kCamera.
        s.link->Inject(MakeRtp(sequence, 100, kIntruder, true, idr), false, 0, camera);
    }
    // The intruder's APP is dropped by address. The one from the camera's RTCP port is delivered
    // despite its foreign SSRC.
    s.link->Inject(AppCompound(kIntruder, 15, Bytes({0x00, 0xA0, 0x00, 0x04, 0, 0, 0, 1})), true, 0,
                   intruder);
    // The camera's talk-back answer comes under an SSRC of its own choosing.
    s.link->Inject(AppCompound(kIntruder, 15, Bytes({0x00, 0xA0, 0x00, 0x04, 0, 0, 0, 7})), true, 0,
                   cameraRtcp);
    // One manual round handles all 31 injected packets.
    ASSERT_EQ(s.session.Poll(0), kRtpOk);

    EXPECT_EQ(s.listener.Sequences(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    {
        auto lock = s.session.BeginDataAccess();
        ASSERT_TRUE(s.session.GotoFirstSourceWithData());
        size_t queued = 0;
        while (auto packet = s.session.GetNextPacket()) {
            EXPECT_EQ(packet->Ssrc(), kCamera);
            EXPECT_EQ(packet->PayloadType(), 96);
            EXPECT_EQ(packet->Payload()[0], 1);
            ++queued;
        }
        // Six queued packets confirm that none of the intruder's copies, whether duplicates or
        // dropped, were added.
        EXPECT_EQ(queued, 6u);
        EXPECT_FALSE(s.session.GotoNextSourceWithData());
    }
    const auto apps = s.listener.Apps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].data, Bytes({0x00, 0xA0, 0x00, 0x04, 0, 0, 0, 7}));

    // The per-sender counts shown below are only traced once Destroy runs, so the check must
    // follow it.
    s.session.Destroy();
    std::lock_guard lock(tracesMutex);
    // The intruder's 7 are its six kIntruder packets plus its APP compound. The camera address's
    // 12 are six of type 97 and six under kIntruder, reported under the first reason seen for that
    // sender.
    const std::vector<std::string> expected = {
        "RTP from 10.0.0.66:5004 dropped: not the camera's address\r\n",
        "RTP from 10.0.0.9:6970 dropped: payload type 97, not the medium's 96\r\n",
        "RTP from 10.0.0.66:5004: 7 packets dropped (not the camera's address)\r\n",
        "RTP from 10.0.0.9:6970: 12 packets dropped (payload type 97, not the medium's 96)\r\n",
    };
    EXPECT_EQ(traces, expected);
}

// The SSRCs a queue holds, in the order its packets would be taken.
std::vector<std::pair<uint32_t, uint16_t>> Queued(RtpSession& session) {
    std::vector<std::pair<uint32_t, uint16_t>> queued;
    auto lock = session.BeginDataAccess();
    for (bool more = session.GotoFirstSourceWithData(); more;
         more = session.GotoNextSourceWithData()) {
        while (auto packet = session.GetNextPacket()) {
            queued.emplace_back(packet->Ssrc(), packet->SequenceNumber());
        }
    }
    return queued;
}

// A stale sender on another port of the camera's address locks the stream first; the camera's
// own from its server port then takes it over, and nothing queued of the stale one remains.
TEST(RtpSession, TheServerPortsSenderDisplacesAStaleOneAndItsPackets) {
    // The server ports identify the camera's own sender. Here no SSRC is announced, so the first
    // sender locks the stream.
    SessionParams params = Params();
    params.usePollThread = false;
    params.receive.cameraAddress = in_addr{htonl(0x0A000009)};
    params.receive.serverRtpPort = 6970;
    params.receive.serverRtcpPort = 6971;
    params.receive.payloadType = 96;
    params.receive.lockSsrc = true;
    Started s(params);
    // Sends from port 41000 on the camera's address, so it passes the address filter.
    const uint32_t kStale = 0x57A1E000;
    // The first three packets lock the stream on kStale, and a Poll runs before the camera
    // appears.
    for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
        s.link->Inject(MakeRtp(sequence, 100u * sequence, kStale, true, {0x41}), false, 0,
                       From(0x0A000009, 41000));
    }
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    // Interleaved camera and stale packets. The camera's arrival from port 6970 must take the
    // stream over and remove kStale's queued 1 to 3.
    for (uint16_t sequence = 50; sequence <= 51; ++sequence) {
        s.link->Inject(MakeRtp(sequence, 9000u * sequence, kCamera, true, {0x41}), false, 0,
                       From(0x0A000009, 6970));
        s.link->Inject(MakeRtp(sequence, 100u * sequence, kStale, true, {0x41}), false, 0,
                       From(0x0A000009, 41000));
    }
    // After the take-over, every packet still arriving from kStale counts as a drop against
    // kCamera.
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {{kCamera, 50}, {kCamera, 51}};
    EXPECT_EQ(Queued(s.session), expected);
    // The reason text shows both SSRCs in lowercase 8-digit hex.
    EXPECT_EQ(s.session.DropsSinceTaken().packets, 1u);
    EXPECT_EQ(s.session.DropsSinceTaken().reason, "SSRC 0x57a1e000, not the stream's 0x5ec0ca11");
}

// Polled by hand; the camera at 10.0.0.9 sends payload type 96, one SSRC at a time taken.
SessionParams CameraLockedParams() {
    // Same setup as the test above, but without server ports or an announced SSRC.
    SessionParams params = Params();
    params.usePollThread = false;
    params.receive.cameraAddress = in_addr{htonl(0x0A000009)};
    params.receive.payloadType = 96;
    params.receive.lockSsrc = true;
    return params;
}

// The camera moves to a new SSRC: its first packets wait for the move and are queued then, in
// order, behind the old SSRC's complete frames; the old one's unfinished frame goes.
TEST(RtpSession, TheCamerasNewSsrcLosesNoPacketAtTheMove) {
    // The stream locks on kCamera with its first packet.
    Started s(CameraLockedParams());
    const uint32_t kNext = 0x0000CAFE;
    const sockaddr_in camera = From(0x0A000009, 6970);
    s.link->Inject(MakeRtp(10, 9000, kCamera, true, {0x41}), false, 0, camera);
    // Marker false leaves frame 11 incomplete, so it is removed from the queue when the stream
    // moves, although the hook saw it.
    s.link->Inject(MakeRtp(11, 12600, kCamera, false, {0x41}), false, 0, camera);  // unfinished
    s.link->Inject(MakeRtp(12, 500, kNext, false, {0x41}), false, 0, camera);
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    s.link->Inject(MakeRtp(13, 500, kNext, true, {0x41}), false, 0, camera);
    s.link->Inject(MakeRtp(14, 4100, kNext, true, {0x41}), false, 0, camera);
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    // The hook list covers all five, including 12 to 14 from the new SSRC, in arrival order.
    EXPECT_EQ(s.listener.Sequences(), (std::vector<uint16_t>{10, 11, 12, 13, 14}));
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {kCamera, 10}, {kNext, 12}, {kNext, 13}, {kNext, 14}};
    // Held packets of the new SSRC follow the old SSRC's last complete frame, with no gap at 12.
    EXPECT_EQ(Queued(s.session), expected);
}

// The new SSRC's packets are held up to a bound: one past it lets the oldest go, counted as a
// drop, and the rest still go first, in order, once the stream moves.
TEST(RtpSession, HeldPacketsPastTheBoundDropTheOldest) {
    // Each Inject gives an arrival stamp in its third argument: 1000, then 1001, then 2000.
    Started s(CameraLockedParams());
    const uint32_t kNext = 0x0000CAFE;
    const sockaddr_in camera = From(0x0A000009, 6970);
    // The bound is 512 held packets. 513 are injected, so exactly one, sequence 100, is pushed
    // out.
    constexpr uint16_t kBound = 512;
    constexpr uint16_t kFirst = 100;
    // kCamera's only packet, at 1000.
    s.link->Inject(MakeRtp(10, 9000, kCamera, true, {0x41}), false, 1000, camera);
    // The stream's own SSRC is not silent long enough yet: these are all held.
    for (uint16_t i = 0; i <= kBound; ++i) {
        // Arriving only 1 after kCamera's packet, so the stream does not move and the packets are
        // held.
        s.link->Inject(MakeRtp(kFirst + i, 500u + i, kNext, true, {0x41}), false, 1001, camera);
    }
    // Held packets are neither queued nor given to the hook yet, so the hook still shows only 10.
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    EXPECT_EQ(s.session.DropsSinceTaken().packets, 1u);
    EXPECT_EQ(s.session.DropsSinceTaken().reason, "SSRC 0x0000cafe, not the stream's 0x5ec0ca11");
    // Held packets reach the hook only once they are released.
    EXPECT_EQ(s.listener.Sequences(), (std::vector<uint16_t>{10}));

    // The old SSRC lapsed: the next packet moves the stream, the held ones go first.
    const uint16_t last = kFirst + kBound + 1;
    // At 2000, kCamera has been silent long enough, so this packet moves the stream and the held
    // ones go before it.
    s.link->Inject(MakeRtp(last, 500u + last, kNext, true, {0x41}), false, 2000, camera);
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    std::vector<std::pair<uint32_t, uint16_t>> expected = {{kCamera, 10}};
    for (uint16_t sequence = kFirst + 1; sequence <= last; ++sequence) {
        expected.emplace_back(kNext, sequence);
    }
    EXPECT_EQ(Queued(s.session), expected);
    // The move resets the drop count shown by DropsSinceTaken.
    EXPECT_EQ(s.session.DropsSinceTaken().packets, 0u);
}

// The poll thread runs here with a short report interval, and the test reads what reaches the
// link.
TEST(RtpSession, ScheduledReportsCarryReceptionAndCname) {
    SessionParams params = Params();
    // 40 ms lets several reports go out within the 3000 ms wait.
    params.rtcpMinIntervalMs = 40;
    Started s(params);
    for (uint16_t sequence = 100; sequence < 110; ++sequence) {
        if (sequence != 104) {
            s.link->Inject(MakeRtp(sequence, 0, kCamera), false);
        }
    }
    // Sequence 104 is skipped, so 9 arrive and one loss is expected in the totals.
    ASSERT_TRUE(s.listener.WaitFor([&] { return s.listener.m_sequences.size() == 9; }));
    const size_t before = s.link->SentRtcp().size();
    // Two more reports after all RTP has been handled ensure at least one that has nothing new to
    // report.
    ASSERT_TRUE(s.link->WaitForSentRtcp(before + 2, 3000));
    const auto sent = s.link->SentRtcp();

    // Reports keep coming; the last one that has a block holds the final totals, and the
    // reports after it have none (nothing heard since).
    std::optional<RtcpReportBlock> last;
    size_t emptyAfter = 0;
    for (const auto& bytes : sent) {
        auto compound = ParseRtcpCompound(bytes);
        ASSERT_TRUE(compound);
        ASSERT_EQ(compound->reports.size(), 1u);
        EXPECT_FALSE(compound->reports[0].senderInfo);  // we sent no RTP
        EXPECT_EQ(compound->reports[0].ssrc, s.session.LocalSsrc());
        ASSERT_EQ(compound->sdes.size(), 1u);
        ASSERT_EQ(compound->sdes[0].items.size(), 1u);
        EXPECT_EQ(compound->sdes[0].items[0].text, "tester@example");
        if (compound->reports[0].blocks.empty()) {
            ++emptyAfter;
        } else {
            ASSERT_EQ(compound->reports[0].blocks.size(), 1u);
            last = compound->reports[0].blocks[0];
            emptyAfter = 0;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_GE(emptyAfter, 1u);
    EXPECT_EQ(last->ssrc, kCamera);
    // The extended highest sequence is 109 with no wrap, so the upper cycle bits stay zero.
    EXPECT_EQ(last->extendedHighestSequence, 109u);
    // Only 104 is missing from the range 100 to 109.
    EXPECT_EQ(last->cumulativeLost, 1);
}

TEST(RtpSession, ReportAnswersSenderReportWithLsrAndDlsr) {
    // A clock set by hand, in milliseconds going by the DLSR check below. Only Advance moves it.
    platform::ManualClock clock(1000000);
    SessionParams params = Params();
    params.usePollThread = false;
    params.rtcpMinIntervalMs = 1000;  // first report due within 750 ms
    params.clock = &clock;
    Started s(params);
    // 90000 units per second turns 1500 ms of arrival time into 135000 timestamp units for the
    // jitter.
    s.session.SetClockRate(90000);

    std::vector<uint8_t> sr;
    // LSR is the middle 32 bits of this 64-bit value: 0xE1234567'89ABCDEF gives 0x456789AB.
    const RtcpSenderInfo info{0xE1234567'89ABCDEFULL, 5000, 10, 10000};
    AppendReport(sr, kCamera, &info, {});
    AppendSdesCname(sr, kCamera, "camera");
    s.link->Inject(MakeRtp(1, 5000, kCamera), false);
    s.link->Inject(sr, true);
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    // At time 0 no report is due yet, so nothing is sent.
    EXPECT_TRUE(s.link->SentRtcp().empty());

    // 1500 ms later the report is due. The next Poll sends it and measures DLSR from the SR's
    // arrival.
    clock.Advance(1500);
    s.link->Inject(MakeRtp(2, 5000 + 3000, kCamera), false);
    ASSERT_EQ(s.session.Poll(0), kRtpOk);
    const auto sent = s.link->SentRtcp();
    ASSERT_EQ(sent.size(), 1u);
    auto compound = ParseRtcpCompound(sent[0]);
    ASSERT_TRUE(compound);
    ASSERT_EQ(compound->reports.at(0).blocks.size(), 1u);
    const RtcpReportBlock& block = compound->reports[0].blocks[0];
    // These are the middle 32 bits of the 64-bit value in the SR's sender info.
    EXPECT_EQ(block.lastSenderReport, 0x456789ABu);
    // DLSR counts units of 1/65536 s: 1500 ms × 65536 / 1000 = 98304.
    EXPECT_EQ(block.delaySinceLastSenderReport, 1500u * 65536 / 1000);
    EXPECT_EQ(block.extendedHighestSequence, 2u);
    // 1500 ms of arrival against 3000 timestamp units: |135000 - 3000| / 16.
    EXPECT_EQ(block.jitter, (135000u - 3000u) / 16);
}

// A 30 s wait cap means only an active wake-up can make Destroy return quickly.
TEST(RtpSession, DestroyWhileWaitingIsPromptAndSilent) {
    SessionParams params = Params();
    // Keeps the poll thread in one wait long enough that a Destroy relying on the timeout would
    // fail the time bound below.
    params.pollWaitCapMs = 30000;
    auto s = std::make_unique<Started>(params);
    s->link->Inject(MakeRtp(1, 0, kCamera), false);
    ASSERT_TRUE(s->listener.WaitFor([&] { return s->listener.m_steps > 0; }));
    std::this_thread::sleep_for(20ms);  // back in its long wait

    const auto start = std::chrono::steady_clock::now();
    // Must stop the waiting poll thread and join it, all within 10 s (a third of the cap).
    s->session.Destroy();
    // Well before the poll's 30-s wait would have ended on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(params.pollWaitCapMs / 3));
    // From here on any hook is counted by LateHooks.
    s->listener.Close();
    EXPECT_FALSE(s->session.IsCreated());
    // After Destroy, neither this packet nor a send may produce a hook. A send returns
    // not-created.
    s->link->Inject(MakeRtp(2, 0, kCamera), false);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s->listener.LateHooks(), 0);
    // A destroyed session answers like one never created.
    EXPECT_EQ(s->session.SendPacket(Bytes({1}), 96, false, 0), kRtpErrNotCreated);
}

TEST(RtpSession, DestroyFromItsOwnHookIsRefused) {
    Started s;
    std::atomic<int> calls{0};
    // The first step hook calls Destroy on the poll thread itself. That call must return without
    // joining its own thread, leaving the session running.
    s.listener.onStep = [&] {
        if (calls++ == 0) {
            s.session.Destroy();  // must return without joining itself
        }
    };
    s.link->Inject(MakeRtp(1, 0, kCamera), false);
    // A second step proves the poll thread kept going after the refused Destroy.
    ASSERT_TRUE(s.listener.WaitFor([&] { return s.listener.m_steps >= 2; }));
    EXPECT_TRUE(s.session.IsCreated());
    s.session.Destroy();
    EXPECT_FALSE(s.session.IsCreated());
}

// Deleting the session from its own hook must not deadlock. The poll thread finishes and releases
// what it holds.
TEST(RtpSession, DeletedFromItsOwnHookEndsCleanly) {
    auto link = std::make_shared<FakeLink>();
    RecordingListener listener;
    auto session = std::make_unique<RtpSession>();
    std::atomic<bool> armed{false};
    listener.onStep = [&] {
        // exchange makes only the first armed step reset the pointer. Later steps see false and
        // leave it alone.
        if (armed.exchange(false)) {
            session.reset();
        }
    };
    ASSERT_EQ(session->Create(Params(), std::make_unique<FakeTransmitter>(link), &listener),
              kRtpOk);
    // Armed only after Create returns, so the reset cannot race the assignment in the ASSERT
    // above.
    armed = true;
    // The transmitter goes with the poll thread's last reference to the session state.
    for (int i = 0; i < 1000 && !link->TransmitterGone(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(link->TransmitterGone());
    // A count of 1 means the FakeTransmitter released its shared reference to the link.
    EXPECT_EQ(link.use_count(), 1);
}

// Four threads send at once. The sent stream must read as if each send were atomic: consecutive
// sequence numbers and a running timestamp with no lost or doubled step.
TEST(RtpSession, ConcurrentSendersKeepHeadersConsistent) {
    Started s;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    // Payload: thread, index, kind (0 increment, 1 absolute), value (4 bytes).
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const bool absolute = i % 3 == 0;
                // Absolute sends carry thread << 24 | index as their timestamp. Incremental sends
                // carry a step of 10 × (thread + 1).
                const uint32_t value = absolute ? (uint32_t(t) << 24 | uint32_t(i)) : 10u * (t + 1);
                std::vector<uint8_t> payload = {uint8_t(t), uint8_t(i), uint8_t(absolute)};
                testing_support::PutWord(payload, value);
                const uint8_t type = static_cast<uint8_t>(96 + t);
                const bool marker = i % 2 == 1;
                // SendPacketAt stamps the given timestamp without advancing. SendPacket stamps the
                // running value and then adds its step.
                const int rc = absolute ? s.session.SendPacketAt(payload, type, marker, value)
                                        : s.session.SendPacket(payload, type, marker, value);
                EXPECT_EQ(rc, kRtpOk);
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }

    const auto sent = s.link->SentRtp();
    ASSERT_EQ(sent.size(), size_t(kThreads * kPerThread));
    std::optional<uint32_t> running;  // the timestamp the next incremental packet carries
    std::set<std::pair<int, int>> seen;
    // Packets are checked in the order the link recorded them, which is the order sends went
    // through.
    for (size_t n = 0; n < sent.size(); ++n) {
        auto header = ParseRtpHeader(sent[n]);
        ASSERT_TRUE(header);
        ASSERT_EQ(header->payloadLength, 7u);
        const uint8_t* payload = sent[n].data() + header->payloadOffset;
        const int thread = payload[0];
        const int index = payload[1];
        const bool absolute = payload[2] != 0;
        const uint32_t value = uint32_t(payload[3]) << 24 | uint32_t(payload[4]) << 16 |
                               uint32_t(payload[5]) << 8 | payload[6];
        seen.insert({thread, index});
        EXPECT_EQ(header->ssrc, s.session.LocalSsrc());
        EXPECT_EQ(header->payloadType, 96 + thread);
        EXPECT_EQ(header->marker, index % 2 == 1);
        if (n > 0) {
            auto previous = ParseRtpHeader(sent[n - 1]);
            // uint16_t wraps 65535 + 1 to 0, so the check holds across a rollover.
            EXPECT_EQ(header->sequenceNumber, uint16_t(previous->sequenceNumber + 1));
        }
        // After an absolute packet with value V, the next incremental packet must carry V.
        if (absolute) {
            EXPECT_EQ(header->timestamp, value);
            running = value;
        } else {
            // Skipped until the first absolute packet, since the starting timestamp is not known
            // to the test. For example, 0x01000003 followed by a step of 20 makes the next packet
            // carry 0x01000017.
            if (running) {
                EXPECT_EQ(header->timestamp, *running) << n;
            }
            running = header->timestamp + value;
        }
    }
    // Each of the 1000 thread and index pairs appears once, so no packet was lost or sent twice.
    EXPECT_EQ(seen.size(), sent.size());
}

// An APP sent alone goes out as RR, SDES, APP, the same layout as AppCompound, under the session's
// own SSRC and CNAME.
TEST(RtpSession, AppCompoundBytes) {
    Started s;
    ASSERT_EQ(s.session.SendRtcpApp(15, kIcva, Bytes({0x00, 0xA0, 0x00, 0x01, 0x0D})), kRtpOk);
    const auto sent = s.link->SentRtcp();
    ASSERT_EQ(sent.size(), 1u);
    const uint32_t own = s.session.LocalSsrc();
    // The local SSRC split into big-endian bytes, to match where it appears in each packet.
    const auto o =
        Bytes({int(own >> 24), int(own >> 16 & 0xFF), int(own >> 8 & 0xFF), int(own & 0xFF)});
    std::vector<uint8_t> expected = {0x80, 0xC9, 0x00, 0x01};  // RR, no blocks
    expected.insert(expected.end(), o.begin(), o.end());
    for (int b : {0x81, 0xCA, 0x00, 0x06}) {  // SDES, one chunk, 28 bytes
        expected.push_back(uint8_t(b));
    }
    expected.insert(expected.end(), o.begin(), o.end());
    expected.push_back(0x01);
    expected.push_back(14);
    for (char c : std::string("tester@example")) {
        expected.push_back(uint8_t(c));
    }
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00});  // end item on a boundary
    for (int b : {0x8F, 0xCC, 0x00, 0x04}) {                    // APP subtype 15, 20 bytes
        expected.push_back(uint8_t(b));
    }
    expected.insert(expected.end(), o.begin(), o.end());
    expected.insert(expected.end(), {'I', 'C', 'V', 'A', 0x00, 0xA0, 0x00, 0x01, 0x0D, 0, 0, 0});
    EXPECT_EQ(sent[0], expected);
}

// Before Create, each call reports not-created. Create itself checks the transmitter, then the
// arguments.
TEST(RtpSession, ErrorsAreReported) {
    RtpSession session;
    RecordingListener listener;
    EXPECT_EQ(session.SendPacket(Bytes({1}), 96, false, 1), kRtpErrNotCreated);
    EXPECT_EQ(session.SendRtcpApp(0, kIcva, {}), kRtpErrNotCreated);
    EXPECT_EQ(session.Poll(0), kRtpErrNotCreated);
    // A null transmitter is rejected before the session is set up, so the later Create on the same
    // object still works.
    EXPECT_EQ(session.Create(Params(), nullptr, &listener), kRtpErrNoTransmitter);
    SessionParams bad = Params();
    // A zero report interval is rejected as a bad argument.
    bad.rtcpMinIntervalMs = 0;
    EXPECT_EQ(session.Create(bad, std::make_unique<FakeTransmitter>(), &listener),
              kRtpErrBadArgument);

    auto link = std::make_shared<FakeLink>();
    SessionParams params = Params();
    // 100 bytes in total: 12 of header leave 88 for payload, so 88 passes and 89 is too big.
    params.maxPacketSize = 100;
    ASSERT_EQ(session.Create(params, std::make_unique<FakeTransmitter>(link), &listener), kRtpOk);
    EXPECT_EQ(session.Create(params, std::make_unique<FakeTransmitter>(), &listener),
              kRtpErrAlreadyCreated);
    // Manual Poll is refused while the poll thread runs.
    EXPECT_EQ(session.Poll(0), kRtpErrBadArgument);  // the poll thread does the rounds
    // 12 + 88 = 100, exactly the limit.
    EXPECT_EQ(session.SendPacket(std::vector<uint8_t>(88), 96, false, 1), kRtpOk);
    EXPECT_EQ(session.SendPacket(std::vector<uint8_t>(89), 96, false, 1), kRtpErrPacketTooBig);
    EXPECT_EQ(session.SendPacket(Bytes({1}), 128, false, 1), kRtpErrBadArgument);
    EXPECT_EQ(session.SendRtcpApp(32, kIcva, {}), kRtpErrBadArgument);
    // RR 8 + SDES 28 + APP 12 + 60 = 108 bytes, over the 100-byte limit. With empty data it would
    // be 48.
    EXPECT_EQ(session.SendRtcpApp(0, kIcva, std::vector<uint8_t>(60)), kRtpErrPacketTooBig);
    link->SetSendFails(true);
    EXPECT_EQ(session.SendPacket(Bytes({1}), 96, false, 1), kRtpErrSendFailed);
    EXPECT_EQ(session.SendRtcpApp(0, kIcva, {}), kRtpErrSendFailed);
    link->SetSendFails(false);
    // A failed send does not use up a sequence number.
    ASSERT_EQ(session.SendPacket(Bytes({2}), 96, false, 1), kRtpOk);
    // Only the two successful sends reach the link: the 88-byte one and {2}. Their sequences must
    // be adjacent.
    const auto sent = link->SentRtp();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ParseRtpHeader(sent[1])->sequenceNumber,
              uint16_t(ParseRtpHeader(sent[0])->sequenceNumber + 1));
    session.Destroy();

    std::set<std::string> texts;
    // Walks every code from kRtpOk down to kRtpErrSocket and expects a distinct text for each. The
    // count 1 - kRtpErrSocket holds when kRtpOk is 0 and the codes are contiguous.
    for (int code = kRtpOk; code >= kRtpErrSocket; --code) {
        texts.insert(ErrorString(code));
    }
    EXPECT_EQ(texts.size(), size_t(1 - kRtpErrSocket));
    // An unknown code still yields some text rather than an empty string.
    EXPECT_FALSE(ErrorString(-1000).empty());
}

}  // namespace
}  // namespace streaming::rtp
