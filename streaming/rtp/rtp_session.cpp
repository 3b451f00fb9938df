/*
 * Runs one RTP session over a Transmitter, receiving and sending. Rounds come from a shared
 * readiness thread (SharedRounds), from a private worker thread, or from the caller's Poll(). Each
 * round polls the transmitter, passes RTP through the ReceiveFilter into RtpSources, and holds
 * packets of a camera's new SSRC until the filter moves the stream to it. It reads RTCP for sender
 * reports, BYEs and APP packets, then delivers APP data, sends a report when one is due, and steps
 * the listener. Three locks divide the state: sourcesMutex for the filter, the sources and the
 * held ring; sendMutex for the outgoing numbering and the transmitter's lifetime; and
 * lifecycleMutex for Create and Destroy.
 */
#include "streaming/rtp/rtp_session.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/trace/notepad_trace.h"
#include "streaming/common/random.h"
#include "streaming/net/readiness_loop.h"
#include "streaming/rtp/rtcp.h"
#include "streaming/rtp/rtp_sources.h"

namespace streaming::rtp {
namespace {

constexpr size_t kRtpHeaderSize = 12;
// The longest pause after a failed wait in the worker loop; pollWaitCapMs can shorten it.
constexpr int kErrorBackoffMs = 100;
// Packets of a camera's new SSRC kept while its old one may still be sending: a restart's first
// key frame is most of them.
constexpr size_t kMaxHeldPackets = 512;

// The CNAME used when none is given: user@host, falling back to "user" and "localhost" when the
// passwd lookup or gethostname gives nothing.
std::string DefaultCname() {
    std::string user = "user";
    // sysconf returns -1 when it knows no limit, and a 16 KiB buffer is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> text(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, text.data(), text.size(), &found) == 0 && found &&
        found->pw_name && found->pw_name[0] != '\0') {
        user = found->pw_name;
    }
    char host[256] = {};
    // One byte is kept back so that the name stays null-terminated even when it is cut.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        std::strcpy(host, "localhost");
    }
    return user + "@" + host;
}

}  // namespace

// Impl is the DropListener of its own RtpSources (Create registers it), so drops the sources
// report reach the listener through OnDropped.
struct RtpSession::Impl final : DropListener {
    // An APP packet taken in a round. Its data is stored by offset and size in appBytes, so the
    // packet's buffer need not outlive the round.
    struct PendingApp {
        uint8_t subtype;
        uint32_t ssrc;
        std::array<char, 4> name;
        size_t offset;
        size_t size;
    };

    // Create and Destroy.
    std::mutex lifecycleMutex;
    // Read without a lock by Poll and IsCreated, and written under sendMutex, so that Send sees it
    // together with the transmitter.
    std::atomic<bool> created{false};
    std::atomic<bool> stopping{false};
    // Cleared first at every teardown, and every listener call checks it, so no hook runs after
    // Destroy or a self-deleting destructor.
    std::atomic<bool> hooksEnabled{false};
    SessionParams params;
    const platform::Clock* clock = &platform::SteadyClock::Instance();
    SessionListener* listener = nullptr;
    std::string cname;
    std::shared_ptr<PacketPool> pool;
    // Set and cleared only while no round runs and under sendMutex.
    std::unique_ptr<Transmitter> transmitter;
    // The session's own SSRC, drawn at random by each Create. Received packets that carry it are
    // our own, looped back.
    std::atomic<uint32_t> ssrc{0};

    // A packet of the camera's new SSRC, waiting for the stream to move to it.
    struct HeldPacket {
        PacketBuffer buffer;
        RtpHeader header;
        uint64_t received = 0;
        std::optional<sockaddr_in> sender;
    };

    mutable std::mutex sourcesMutex;
    RtpSources sources;
    ReceiveFilter filter;  // under sourcesMutex
    // Under sourcesMutex: a ring, oldest at heldHead, so dropping the oldest when full moves
    // nothing. Its kMaxHeldPackets slots exist only while the filter locks SSRCs: nothing is held
    // otherwise.
    std::vector<HeldPacket> held;
    // heldHead is the index of the oldest packet, and heldCount the number held; both return to 0
    // whenever the ring is emptied.
    size_t heldHead = 0;
    size_t heldCount = 0;

    std::mutex sendMutex;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    std::vector<uint8_t> sendBuffer;
    std::vector<uint8_t> appCompound;
    uint32_t packetsSent = 0;
    uint32_t octetsSent = 0;
    // Set by each successful send and cleared by the next report, which is then an SR rather than
    // an RR.
    bool sentSinceReport = false;
    uint32_t lastSentTimestamp = 0;
    uint64_t lastSentMs = 0;

    // Rounds on a shared readiness thread (a transmitter that names its descriptors): the
    // client's id, and the request to leave, seen by the client at its next call.
    uint64_t loopId = 0;
    std::atomic<bool> loopLeave{false};

    // Rounds: the poll thread's, or the caller's through Poll().
    std::mutex roundMutex;
    // The thread running a Poll() round or a shared round, so that OnRoundThread can recognise
    // hooks; the empty id at other times.
    std::atomic<std::thread::id> roundThread{};
    std::mutex idleMutex;
    std::condition_variable idle;
    // Set by WakeRound so that an error backoff in progress ends early.
    bool idleWake = false;
    // Scratch buffers that only the thread running a round touches; they are kept between rounds
    // to reuse their capacity.
    std::vector<RawPacket> raw;
    std::vector<PendingApp> apps;
    std::vector<uint8_t> appBytes;
    std::vector<RtcpReportBlock> blocks;
    std::vector<uint8_t> report;
    // When the next RTCP report is due, on the session clock.
    uint64_t nextReportMs = 0;
    uint64_t stepDueMs = 0;  // the listener's next step without packets; 0: none

    // Last, so it is stopped before anything above goes.
    platform::WorkerThread thread;

    bool HooksOn() const { return hooksEnabled.load(std::memory_order_acquire); }

    void OnDropped(const DroppedRun& run) override {
        if (HooksOn()) {
            listener->OnPacketsDropped(run);
        }
    }

    // RandomWord / 2^32 lies in [0, 1); with a 5000 ms base the interval falls in [2500, 7500) ms,
    // and it is never below 1.
    uint64_t ReportInterval(uint64_t baseMs) {
        // 0.5 to 1.5 times the base, so that receivers started together do not report together.
        const double factor = 0.5 + RandomWord() / 4294967296.0;
        return std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(baseMs) * factor));
    }

    // stop is null for Poll(). A failed wait then gets no backoff and the round still processes,
    // while the worker skips processing once stop is set.
    void RunRound(int waitMs, const std::atomic<bool>* stop) {
        const WaitOutcome outcome = transmitter->WaitForIncomingData(waitMs);
        if (stop && stop->load()) {
            return;
        }
        if (outcome == WaitOutcome::kError && stop) {
            // A transmitter that fails at once must not make the thread spin.
            std::unique_lock lock(idleMutex);
            idle.wait_for(
                lock, std::chrono::milliseconds(std::min(kErrorBackoffMs, params.pollWaitCapMs)),
                [&] { return idleWake || stop->load(); });
            idleWake = false;
        }
        Process();
    }

    // A round on a shared thread: the readiness is known, nothing is waited for.
    void RunSharedRound(uint32_t readable) {
        // The readiness the loop already knows is passed to the transmitter in place of a wait.
        transmitter->SetReadable(readable);
        Process();
    }

    // The next time a round is due without packets: the report, the listener's step, or the
    // wait cap.
    uint64_t NextRoundMs(uint64_t now) const {
        // With now 1000, a report due at 4000, a cap of 200 and a step due at 1100: min(4000,
        // 1200) is 1200, then 1100.
        uint64_t next = std::min(nextReportMs, now + static_cast<uint64_t>(params.pollWaitCapMs));
        if (stepDueMs != 0) {
            next = std::min(next, stepDueMs);
        }
        return std::max<uint64_t>(1, next);
    }

    // The round's order matters: packets go in under sourcesMutex first, so that the report built
    // afterwards counts them; then APP data is delivered outside that lock; the listener steps
    // last.
    void Process() {
        raw.clear();
        transmitter->Poll(raw);
        const uint64_t now = clock->NowMs();
        if (!raw.empty()) {
            std::lock_guard lock(sourcesMutex);
            for (RawPacket& packet : raw) {
                // A transmitter that gives no arrival time gets the round's time instead.
                const uint64_t received = packet.receiveTimeMs != 0 ? packet.receiveTimeMs : now;
                if (packet.rtcp) {
                    HandleRtcp(packet.data.Bytes(), received, packet.sender);
                } else {
                    HandleRtp(std::move(packet.data), received, packet.sender);
                }
            }
        }
        // Cleared again so that the RTCP buffers, and any buffers left behind, go back to the pool
        // before the hooks run.
        raw.clear();
        DeliverApps();
        MaybeSendReport();
        if (HooksOn()) {
            listener->OnPollThreadStep();
            // The listener's answer decides how soon NextRoundMs brings the next round.
            stepDueMs = listener->NextStepDueMs();
        }
    }

    void HandleRtp(PacketBuffer buffer, uint64_t received,
                   const std::optional<sockaddr_in>& sender) {
        const auto header = ParseRtpHeader(buffer.Bytes());
        if (!header || header->ssrc == ssrc.load()) {
            return;  // malformed, or our own packet looped back by multicast
        }
        // A held packet goes around Taken, so no drop is traced for it now; the filter counts it
        // only if it is later let go.
        const Verdict verdict = filter.CheckRtp(*header, sender, received);
        if (verdict.held) {
            Hold(std::move(buffer), *header, received, sender);
            return;
        }
        if (!Taken(verdict)) {
            return;
        }
        // The move is handled before this packet is stored, so the held packets of the new SSRC
        // reach the sources ahead of it.
        if (verdict.move != SsrcMove::kNone) {
            Moved(verdict, header->ssrc);
        }
        Store(std::move(buffer), *header, received);
    }

    void Store(PacketBuffer buffer, const RtpHeader& header, uint64_t received) {
        // Add may refuse the packet and return null; only a stored packet reaches the hook.
        const RtpPacket* stored = sources.Add(std::move(buffer), header, received);
        if (stored && HooksOn()) {
            listener->OnRtpPacket(*stored);
        }
    }

    // The i-th oldest held packet.
    HeldPacket& HeldAt(size_t i) { return held[(heldHead + i) % held.size()]; }

    void Hold(PacketBuffer buffer, const RtpHeader& header, uint64_t received,
              const std::optional<sockaddr_in>& sender) {
        if (held.empty()) {
            filter.DropHeld(header, sender);  // no room: the filter does not lock SSRCs
            return;
        }
        if (heldCount != 0 && HeldAt(0).header.ssrc != header.ssrc) {
            LetHeldGo();  // one new SSRC at a time: the latest
        }
        if (heldCount == held.size()) {
            // Full: the newest takes the oldest's slot.
            HeldPacket& oldest = HeldAt(0);
            filter.DropHeld(oldest.header, oldest.sender);
            // The oldest is counted as a drop before its slot is overwritten, and the head
            // advances so the new packet becomes the newest: with 512 slots and the head at 0, the
            // packet lands in slot 0 and the head moves to 1.
            oldest = {std::move(buffer), header, received, sender};
            heldHead = (heldHead + 1) % held.size();
            return;
        }
        // Not full: the slot right after the newest.
        HeldAt(heldCount++) = {std::move(buffer), header, received, sender};
    }

    void LetHeldGo() {
        // Each held packet counts as a drop of its sender, and its buffer goes back to the pool
        // now rather than when the slot is reused.
        for (size_t i = 0; i < heldCount; ++i) {
            HeldPacket& packet = HeldAt(i);
            filter.DropHeld(packet.header, packet.sender);
            packet.buffer = {};  // back to the pool now
        }
        heldHead = 0;
        heldCount = 0;
    }

    // The stream's SSRC moved to next: what the old one left goes as it must, and the new one's
    // held packets go first, in the order they came.
    void Moved(const Verdict& verdict, uint32_t next) {
        if (verdict.move == SsrcMove::kOutranked) {
            // It was never the stream: none of its frames may reach the host.
            sources.DropQueued(verdict.previousSsrc);
            // Compared with the announced SSRC only to choose the trace line.
            if (params.receive.announcedSsrc == next) {
                platform::NotepadTrace(
                    "RTP: the announced SSRC 0x%08x arrived; the stream takes only it from "
                    "here\r\n",
                    next);
            } else {
                platform::NotepadTrace(
                    "RTP: SSRC 0x%08x from the camera's server port replaces 0x%08x\r\n", next,
                    verdict.previousSsrc);
            }
        } else {
            // The camera's own earlier stream: its complete frames still go out, a frame it
            // left unfinished never will.
            sources.EndFrameInProgress(verdict.previousSsrc);
            platform::NotepadTrace("RTP: the camera's SSRC moved from 0x%08x to 0x%08x\r\n",
                                   verdict.previousSsrc, next);
        }
        // Store never touches the held packets, so they are walked in place.
        for (size_t i = 0; i < heldCount; ++i) {
            HeldPacket& packet = HeldAt(i);
            // Held packets of an SSRC other than the one taken count as drops of their own
            // senders.
            if (packet.header.ssrc == next) {
                Store(std::move(packet.buffer), packet.header, packet.received);
            } else {
                filter.DropHeld(packet.header, packet.sender);
            }
            packet.buffer = {};
        }
        heldHead = 0;
        heldCount = 0;
    }

    void HandleRtcp(std::span<const uint8_t> bytes, uint64_t received,
                    const std::optional<sockaddr_in>& sender) {
        const auto compound = ParseRtcpCompound(bytes);
        std::optional<uint32_t> reporter;
        // The first report's SSRC is what CheckRtcp may accept from an unknown address when it is
        // the announced one.
        if (compound && !compound->reports.empty()) {
            reporter = compound->reports.front().ssrc;
        }
        // A compound that does not parse is still checked, so its sender's drop is counted and
        // traced, but nothing in it is used.
        if (!Taken(filter.CheckRtcp(sender, reporter)) || !compound) {
            return;
        }
        const uint32_t own = ssrc.load();
        for (const RtcpReport& report : compound->reports) {
            // Our own SR looped back is skipped; every other SR goes to the sources with its
            // arrival time.
            if (report.senderInfo && report.ssrc != own) {
                sources.OnSenderReport(report.ssrc, report.senderInfo->ntpTimestamp, received);
            }
        }
        for (const RtcpBye& bye : compound->byes) {
            for (uint32_t gone : bye.ssrcs) {
                // OnBye is true only when the BYE names the stream's SSRC; other SSRCs' BYEs are
                // ignored.
                if (filter.OnBye(gone)) {
                    platform::NotepadTrace("RTP: the stream's SSRC 0x%08x said BYE\r\n", gone);
                    if (HooksOn()) {
                        listener->OnSenderBye(gone);
                    }
                }
            }
        }
        for (const RtcpApp& app : compound->apps) {
            if (app.ssrc == own) {
                continue;
            }
            // The data is copied because it points into the raw packet's buffer, which the round
            // clears before DeliverApps runs.
            apps.push_back({app.subtype, app.ssrc, app.name, appBytes.size(), app.data.size()});
            appBytes.insert(appBytes.end(), app.data.begin(), app.data.end());
        }
    }

    // Tells a sender's first drop, once; the rest are only counted.
    bool Taken(const Verdict& verdict) {
        if (verdict.Taken()) {
            return true;
        }
        if (verdict.firstOfSender != nullptr) {
            platform::NotepadTrace("RTP from %s dropped: %s\r\n",
                                   SenderText(verdict.firstOfSender->sender).c_str(),
                                   ReasonText(*verdict.firstOfSender).c_str());
        } else if (verdict.firstBeyondTable) {
            platform::NotepadTrace("RTP from more senders dropped, counted together\r\n");
        }
        return false;
    }

    // What each sender had dropped, when the session ends.
    void TraceDrops() {
        // Runs in Destroy under sourcesMutex, before the filter is reset and its table forgotten.
        for (const SenderDrops& drops : filter.Drops()) {
            platform::NotepadTrace(
                "RTP from %s: %llu packets dropped (%s)\r\n", SenderText(drops.sender).c_str(),
                static_cast<unsigned long long>(drops.count), ReasonText(drops).c_str());
        }
        if (filter.DropsBeyondTable() != 0) {
            platform::NotepadTrace("RTP from more senders: %llu packets dropped\r\n",
                                   static_cast<unsigned long long>(filter.DropsBeyondTable()));
        }
    }

    void DeliverApps() {
        for (const PendingApp& app : apps) {
            // A hook that deletes the session turns hooks off, and the remaining packets are then
            // not delivered; both buffers are cleared either way.
            if (!HooksOn()) {
                break;
            }
            listener->OnAppPacket(app.subtype, app.ssrc, app.name,
                                  std::span<const uint8_t>(appBytes.data() + app.offset, app.size));
        }
        apps.clear();
        appBytes.clear();
    }

    void MaybeSendReport() {
        const uint64_t now = clock->NowMs();
        if (now < nextReportMs) {
            return;
        }
        // The next report is scheduled before this one is built, so a failed send waits a whole
        // interval.
        nextReportMs = now + ReportInterval(static_cast<uint64_t>(params.rtcpMinIntervalMs));
        RtcpSenderInfo info;
        bool sender = false;
        {
            std::lock_guard lock(sendMutex);
            if (sentSinceReport) {
                sender = true;
                sentSinceReport = false;
                info.ntpTimestamp = NtpNow();
                // Extrapolates the RTP timestamp from the last packet sent: 0.5 s after a packet
                // stamped 1000, with ownTimestampUnit 1/90000, gives 1000 + 45000. The min keeps
                // elapsed at 0 when lastSentMs is ahead of now.
                const double elapsed =
                    static_cast<double>(now - std::min(now, lastSentMs)) / 1000.0;
                const double units =
                    params.ownTimestampUnit > 0 ? elapsed / params.ownTimestampUnit : 0.0;
                info.rtpTimestamp =
                    lastSentTimestamp +
                    static_cast<uint32_t>(static_cast<uint64_t>(units) & 0xFFFFFFFF);
                info.packetCount = packetsSent;
                info.octetCount = octetsSent;
            }
        }
        {
            std::lock_guard lock(sourcesMutex);
            // Only the report blocks need sourcesMutex; the report is built and sent outside both
            // locks.
            sources.MakeReportBlocks(now, blocks);
        }
        const uint32_t own = ssrc.load();
        report.clear();
        AppendReport(report, own, sender ? &info : nullptr, blocks);
        AppendSdesCname(report, own, cname);
        // A failed report is not retried: the next one carries the same state.
        transmitter->SendRtcp(report);
    }

    int Send(std::span<const uint8_t> payload, uint8_t payloadType, bool marker, uint32_t value,
             bool absolute) {
        // The payload type has seven bits in the header.
        if (payloadType > 0x7F) {
            return kRtpErrBadArgument;
        }
        // sendMutex puts senders in order and keeps Destroy from resetting the transmitter during
        // a send.
        std::lock_guard lock(sendMutex);
        if (!created) {
            return kRtpErrNotCreated;
        }
        // maxPacketSize covers the header and the payload: 1500 allows a payload of 1488 bytes.
        if (payload.size() + kRtpHeaderSize > params.maxPacketSize) {
            return kRtpErrPacketTooBig;
        }
        // When absolute, value is this packet's timestamp and also the next default; otherwise
        // value is added after the send, so that SendPacket stamps with the current timestamp and
        // then advances it.
        const uint32_t stamp = absolute ? value : timestamp;
        const uint32_t own = ssrc.load();
        WriteRtpHeader(sendBuffer.data(), payloadType, marker, sequence, stamp, own);
        if (!payload.empty()) {
            std::memcpy(sendBuffer.data() + kRtpHeaderSize, payload.data(), payload.size());
        }
        // After a failed send nothing advances, so the next packet reuses the sequence number and
        // timestamp.
        if (!transmitter->SendRtp(
                std::span<const uint8_t>(sendBuffer.data(), kRtpHeaderSize + payload.size()))) {
            return kRtpErrSendFailed;
        }
        ++sequence;
        timestamp = absolute ? value : stamp + value;
        ++packetsSent;
        octetsSent += static_cast<uint32_t>(payload.size());
        sentSinceReport = true;
        lastSentTimestamp = stamp;
        lastSentMs = clock->NowMs();
        return kRtpOk;
    }

    // A round may be inside the transmitter's wait or in the error backoff, so both are ended.
    void WakeRound() {
        transmitter->AbortWait();
        {
            std::lock_guard lock(idleMutex);
            idleWake = true;
        }
        idle.notify_all();
    }

    // Rounds on a shared readiness thread; holds the state, so a hook that deletes the session
    // leaves the call valid state to finish on.
    class SharedRounds;

    // On the poll thread or in a round of Poll(): the hooks' own thread.
    bool OnRoundThread() const {
        return thread.IsCurrentThread() || roundThread.load() == std::this_thread::get_id();
    }
};

class RtpSession::Impl::SharedRounds final : public streaming::ReadinessClient {
public:
    explicit SharedRounds(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

    uint64_t OnReady(bool readable, uint64_t nowMs) override {
        // A plain readable flag becomes either all bits set or none.
        return OnReadySet(readable ? ~0u : 0u, nowMs);
    }
    uint64_t OnReadySet(uint32_t readable, uint64_t nowMs) override {
        Impl& s = *m_impl;
        // Once leaving is requested, the loop is told to drop this client without running a round.
        if (s.loopLeave.load()) {
            return kLeave;
        }
        // Marks this thread as the round thread for the round's length, so that hooks calling
        // Create, Destroy or Poll are refused.
        s.roundThread = std::this_thread::get_id();
        s.RunSharedRound(readable);
        s.roundThread = std::thread::id();
        // Leaving is checked again, since a hook during the round may have deleted the session.
        return s.loopLeave.load() ? kLeave : s.NextRoundMs(nowMs);
    }

private:
    std::shared_ptr<Impl> m_impl;
};

std::string ErrorString(int code) {
    switch (code) {
        case kRtpOk:
            return "no error";
        case kRtpErrAlreadyCreated:
            return "the session is already created";
        case kRtpErrNotCreated:
            return "the session is not created";
        case kRtpErrNoTransmitter:
            return "no transmitter was given";
        case kRtpErrPacketTooBig:
            return "the packet exceeds the maximum packet size";
        case kRtpErrSendFailed:
            return "the transmitter could not send the packet";
        case kRtpErrBadArgument:
            return "invalid argument or call";
        case kRtpErrThread:
            return "the poll thread could not be started";
        case kRtpErrSocket:
            return "the transmitter could not open or bind its sockets";
        default:
            return "unknown RTP error " + std::to_string(code);
    }
}

RtpSession::RtpSession() : m_impl(std::make_shared<Impl>()) {}

RtpSession::~RtpSession() {
    if (m_impl->OnRoundThread()) {
        // Deleted from one of its own hooks: nothing can join this thread now. The thread keeps
        // the state alive and ends after the hook returns, without calling another.
        m_impl->hooksEnabled = false;
        m_impl->loopLeave = true;
        m_impl->thread.Stop();
        return;
    }
    // From any other thread the full teardown runs.
    Destroy();
}

int RtpSession::Create(const SessionParams& params, std::unique_ptr<Transmitter> transmitter,
                       SessionListener* listener) {
    Impl& s = *m_impl;
    // A hook may not re-create its own session; it gets the already-created code.
    if (s.OnRoundThread()) {
        return kRtpErrAlreadyCreated;
    }
    std::lock_guard lifecycle(s.lifecycleMutex);
    if (s.created) {
        return kRtpErrAlreadyCreated;
    }
    if (!transmitter) {
        return kRtpErrNoTransmitter;
    }
    // maxPacketSize must leave room for a payload after the 12-byte header and must fit a pool
    // buffer.
    if (params.maxPacketSize <= kRtpHeaderSize || params.maxPacketSize > PacketPool::kMaxPacket ||
        params.rtcpMinIntervalMs <= 0 || params.pollWaitCapMs <= 0 ||
        params.queue.budgetBytes == 0) {
        return kRtpErrBadArgument;
    }
    s.params = params;
    s.clock = params.clock ? params.clock : &platform::SteadyClock::Instance();
    s.listener = listener;
    s.cname = params.cname.empty() ? DefaultCname() : params.cname;
    s.pool = PacketPool::Create();
    transmitter->SetPool(s.pool);
    {
        std::lock_guard lock(s.sourcesMutex);
        s.sources.Reset(params.queue);
        s.sources.SetDropListener(&s);
        s.filter.Reset(params.receive);
        s.held.clear();
        s.heldHead = 0;
        s.heldCount = 0;
        // The ring is sized only when SSRCs are locked, which is the case Hold's empty check
        // relies on; otherwise its memory is released.
        if (params.receive.lockSsrc) {
            s.held.resize(kMaxHeldPackets);
        } else {
            s.held.shrink_to_fit();
        }
    }
    {
        std::lock_guard lock(s.sendMutex);
        // The SSRC, the first sequence number and the first timestamp are random for each Create.
        s.ssrc = RandomWord();
        s.sequence = static_cast<uint16_t>(RandomWord());
        s.timestamp = RandomWord();
        s.sendBuffer.assign(params.maxPacketSize, 0);
        s.packetsSent = 0;
        s.octetsSent = 0;
        s.sentSinceReport = false;
        s.transmitter = std::move(transmitter);
        s.created = true;
    }
    // The first report comes early: half the base, times 0.5 to 1.5, is 0.25 to 0.75 of
    // rtcpMinIntervalMs.
    s.nextReportMs =
        s.clock->NowMs() + s.ReportInterval(static_cast<uint64_t>(params.rtcpMinIntervalMs) / 2);
    s.stepDueMs = 0;
    s.stopping = false;
    {
        std::lock_guard lock(s.idleMutex);
        s.idleWake = false;
    }
    s.hooksEnabled = listener != nullptr;
    s.loopLeave = false;

    const std::span<const int> watched = s.transmitter->WatchedFds();
    // When the transmitter names its descriptors, shared threads run the rounds; otherwise a
    // private worker runs the loop below.
    if (params.usePollThread && !watched.empty()) {
        // Many sessions share a few threads that wake only for what arrived.
        s.loopId = streaming::ReadinessLoops::Instance().Add(
            watched, std::make_shared<Impl::SharedRounds>(m_impl));
        // An id of 0 means Add failed, and the session is rolled back to not created.
        if (s.loopId == 0) {
            s.hooksEnabled = false;
            std::lock_guard lock(s.sendMutex);
            s.created = false;
            s.transmitter.reset();
            return kRtpErrThread;
        }
    } else if (params.usePollThread) {
        bool started = false;
        try {
            // The worker holds its own shared_ptr, so Impl outlives a session deleted from a hook.
            std::shared_ptr<Impl> self = m_impl;
            started = s.thread.Start(
                [self](const std::atomic<bool>& stop) {
                    while (!stop) {
                        const uint64_t now = self->clock->NowMs();
                        const uint64_t next = self->NextRoundMs(now);
                        // The worker waits until the next due round, or not at all when one is
                        // already due.
                        const int waitMs = static_cast<int>(next > now ? next - now : 0);
                        self->RunRound(waitMs, &stop);
                    }
                },
                [impl = m_impl.get()] { impl->WakeRound(); });
        } catch (const std::system_error&) {
            started = false;
        }
        if (!started) {
            s.hooksEnabled = false;
            std::lock_guard lock(s.sendMutex);
            s.created = false;
            s.transmitter.reset();
            return kRtpErrThread;
        }
    }
    return kRtpOk;
}

void RtpSession::Destroy() {
    Impl& s = *m_impl;
    if (s.OnRoundThread()) {
        platform::NotepadTrace("RTP session: Destroy from its own hook refused\r\n");
        return;
    }
    std::lock_guard lifecycle(s.lifecycleMutex);
    if (!s.created) {
        return;
    }
    // Hooks go off first, so no listener call lands during the teardown.
    s.hooksEnabled = false;
    s.stopping = true;
    if (s.loopId != 0) {
        // Returns once no round runs, and none follows.
        s.loopLeave = true;
        streaming::ReadinessLoops::Instance().Remove(s.loopId);
        s.loopId = 0;
    }
    s.thread.Stop();
    // A round of Poll() in progress ends at its wait; later ones see stopping.
    s.WakeRound();
    { std::lock_guard round(s.roundMutex); }
    {
        std::lock_guard lock(s.sendMutex);
        s.created = false;
        s.transmitter.reset();
    }
    {
        std::lock_guard lock(s.sourcesMutex);
        // With no round left, the held buffers go back and the drops are traced before the filter
        // forgets them.
        s.LetHeldGo();
        s.sources.Clear();
        s.TraceDrops();
        s.filter.Reset({});
    }
    s.raw.clear();
    // The pool is released only after every buffer taken from it has been returned above.
    s.pool.reset();
    s.listener = nullptr;
}

bool RtpSession::IsCreated() const {
    return m_impl->created;
}

Transmitter* RtpSession::GetTransmitter() {
    return m_impl->transmitter.get();
}

uint32_t RtpSession::LocalSsrc() const {
    return m_impl->ssrc.load();
}

int RtpSession::SendPacket(std::span<const uint8_t> payload, uint8_t payloadType, bool marker,
                           uint32_t timestampIncrement) {
    return m_impl->Send(payload, payloadType, marker, timestampIncrement, false);
}

int RtpSession::SendPacketAt(std::span<const uint8_t> payload, uint8_t payloadType, bool marker,
                             uint32_t timestamp) {
    return m_impl->Send(payload, payloadType, marker, timestamp, true);
}

int RtpSession::SendRtcpApp(uint8_t subtype, const std::array<char, 4>& name,
                            std::span<const uint8_t> data) {
    Impl& s = *m_impl;
    if (subtype > 0x1F) {
        return kRtpErrBadArgument;
    }
    std::lock_guard lock(s.sendMutex);
    if (!s.created) {
        return kRtpErrNotCreated;
    }
    const uint32_t own = s.ssrc.load();
    s.appCompound.clear();
    // An APP packet is sent inside a compound led by an empty RR and an SDES CNAME.
    AppendReport(s.appCompound, own, nullptr, {});
    AppendSdesCname(s.appCompound, own, s.cname);
    if (!AppendApp(s.appCompound, subtype, own, name, data) ||
        s.appCompound.size() > s.params.maxPacketSize) {
        return kRtpErrPacketTooBig;
    }
    return s.transmitter->SendRtcp(s.appCompound) ? kRtpOk : kRtpErrSendFailed;
}

// The iteration calls below take no lock of their own, so they belong under the lock returned
// here.
std::unique_lock<std::mutex> RtpSession::BeginDataAccess() {
    return std::unique_lock<std::mutex>(m_impl->sourcesMutex);
}

bool RtpSession::GotoFirstSourceWithData() {
    return m_impl->sources.GotoFirstSourceWithData();
}

bool RtpSession::GotoNextSourceWithData() {
    return m_impl->sources.GotoNextSourceWithData();
}

std::optional<RtpPacket> RtpSession::GetNextPacket() {
    return m_impl->sources.GetNextPacket();
}

const RtpPacket* RtpSession::PeekNextPacket(size_t ahead) {
    return m_impl->sources.PeekNextPacket(ahead);
}

uint64_t RtpSession::StreamSettledAtMs() const {
    return m_impl->filter.SettledAtMs();
}

int RtpSession::Poll(int waitMs) {
    // Held so that a hook deleting the session leaves this round valid state.
    std::shared_ptr<Impl> self = m_impl;
    if (!self->created) {
        return kRtpErrNotCreated;
    }
    // With usePollThread set, the rounds belong to the poll thread, and a hook may not start a
    // nested round.
    if (self->params.usePollThread || self->OnRoundThread()) {
        return kRtpErrBadArgument;  // the poll thread does the rounds, or a hook calls in
    }
    std::lock_guard round(self->roundMutex);
    // Checked again under roundMutex, since Destroy may have begun while this call waited for it.
    if (!self->created || self->stopping) {
        return kRtpErrNotCreated;
    }
    self->roundThread = std::this_thread::get_id();
    // A negative wait becomes 0, a round that only looks at what has already arrived.
    self->RunRound(std::max(waitMs, 0), nullptr);
    self->roundThread = std::thread::id();
    return kRtpOk;
}

void RtpSession::SetClockRate(uint32_t rate) {
    std::lock_guard lock(m_impl->sourcesMutex);
    m_impl->sources.SetClockRate(rate);
}

void RtpSession::SetFrameLimit(size_t bytes) {
    std::lock_guard lock(m_impl->sourcesMutex);
    m_impl->sources.SetFrameLimit(bytes);
}

RtpSession::DropSummary RtpSession::DropsSinceTaken() const {
    std::lock_guard lock(m_impl->sourcesMutex);
    DropSummary summary;
    summary.packets = m_impl->filter.DropsSinceTaken();
    if (const SenderDrops* latest = m_impl->filter.LatestDrop()) {
        summary.reason = ReasonText(*latest);
    } else if (summary.packets != 0) {
        summary.reason = "from more senders";
    }
    return summary;
}

size_t RtpSession::QueuedBytes() const {
    std::lock_guard lock(m_impl->sourcesMutex);
    return m_impl->sources.QueuedBytes();
}

size_t RtpSession::QueueHighWater() const {
    std::lock_guard lock(m_impl->sourcesMutex);
    return m_impl->sources.HighWaterBytes();
}

}  // namespace streaming::rtp
