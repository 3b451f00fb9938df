#include "streaming/rtp/rtp_sources.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace streaming::rtp {
namespace {

// RFC 3550 appendix A.1: a forward step below kMaxDropout is a gap, a step back within
// kMaxMisorder is reordering, anything else is a jump confirmed by the packet after it.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
constexpr uint32_t kSequenceCycle = 1u << 16;
constexpr uint32_t kNoBadSequence = kSequenceCycle + 1;
constexpr size_t kFirstRingSize = 64;
// The most a depacketiser strips from a packet as its own header (RTP/JPEG's): the rest of the
// payload is what the frame holds.
constexpr size_t kPayloadHeaderAllowance = 8;

}  // namespace

// One SSRC: its sequence state, statistics and queue. The queue is a ring of slots kept sorted
// by extended sequence; packets mostly arrive in order, so an insertion is an append and the
// rare reordered one shifts a few slots. The ring grows to its cap and is then reused, unless
// letting go of a flood empties it.
class RtpSources::Source {
public:
    Source(uint32_t ssrc, size_t maxQueued, Account& account)
        : m_ssrc(ssrc), m_maxQueued(maxQueued), m_account(account) {}
    ~Source() {
        for (size_t i = 0; i < m_count; ++i) {
            m_account.bytes -= Slot(i)->HeldBytes();  // packets go with their source, untold
        }
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    uint32_t Ssrc() const { return m_ssrc; }
    uint64_t LastArrivalMs() const { return m_lastArrivalMs; }
    bool HasData() const { return m_count > 0; }
    size_t Queued() const { return m_count; }
    // When the oldest queued packet arrived; with data only.
    uint64_t FrontArrivalMs() { return Slot(0)->ReceiveTimeMs(); }

    // Counts a received packet into the statistics; its extended sequence number when it is to
    // be queued. A frame that passes frameLimit (0: none) goes here with what is queued of it.
    std::optional<uint32_t> Admit(const RtpHeader& header, uint64_t receiveTimeMs,
                                  uint32_t clockRate, size_t frameLimit) {
        m_lastArrivalMs = receiveTimeMs;
        auto extended = Extend(header.sequenceNumber);
        if (!extended) {
            return std::nullopt;
        }
        ++m_received;
        UpdateJitter(header.timestamp, receiveTimeMs, clockRate);
        if (m_taken && *extended <= m_lastTaken) {
            return std::nullopt;
        }
        if (m_refusing) [[unlikely]] {
            if (RefusesRestOf(header)) {
                return std::nullopt;
            }
            m_refusing = false;
        }
        if (!GrowFrame(header, frameLimit)) [[unlikely]] {
            return std::nullopt;
        }
        return extended;
    }

    // The rest of a frame let go is no frame: refused up to its marker or the next timestamp.
    bool RefusesRestOf(const RtpHeader& header) {
        if (!m_refusing || header.timestamp != m_refusedTimestamp) {
            return false;
        }
        m_refusing = !header.marker;
        return true;
    }

    const RtpPacket* At(size_t index) { return index >= m_count ? nullptr : &*Slot(index); }

    std::optional<RtpPacket> TakeFront() {
        if (m_count == 0) {
            return std::nullopt;
        }
        std::optional<RtpPacket>& front = Slot(0);
        m_taken = true;
        m_lastTaken = front->ExtendedSequenceNumber();
        Release(front->HeldBytes());
        std::optional<RtpPacket> packet(std::move(*front));
        PopFront(front);
        return packet;
    }

    // Lets go of the oldest frame queued: the packets of the front's timestamp up to the first
    // marker among them. When that was all of the frame in progress, the rest of it is refused.
    void DropOldestRun() {
        if (m_count == 0) {
            return;
        }
        const uint32_t timestamp = Slot(0)->Timestamp();
        DroppedRun run = StartRun(*Slot(0));
        while (m_count > 0 && Slot(0)->Timestamp() == timestamp && !run.marked) {
            AddToRun(run, *Slot(0));
            Release(Slot(0)->HeldBytes());
            PopFront(Slot(0));
        }
        run.restQueued = m_count > 0 && Slot(0)->Timestamp() == timestamp;
        if (m_count == 0 && !run.marked && m_frameOpen && m_frameTimestamp == timestamp) {
            Refuse(timestamp);
        }
        Tell(run);
    }

    void DropAll() {
        while (m_count > 0) {
            DropOldestRun();
        }
    }

    // The frame in progress will never end: what is queued of it goes.
    void EndFrameInProgress() {
        if (m_frameOpen) {
            DropFrameInProgress(m_frameTimestamp);
            m_frameOpen = false;
        }
    }

    // The packet, in sequence order; null when it was not queued (a duplicate, or older than all
    // while the queue is full).
    const RtpPacket* Insert(RtpPacket&& packet) {
        const uint32_t extended = packet.ExtendedSequenceNumber();
        size_t position = m_count;
        while (position > 0 && Slot(position - 1)->ExtendedSequenceNumber() > extended) {
            --position;
        }
        if (position > 0 && Slot(position - 1)->ExtendedSequenceNumber() == extended) {
            return nullptr;
        }
        if (m_count >= m_maxQueued) [[unlikely]] {
            // Full: a consumer that does not keep up loses the oldest packets, not memory.
            if (position == 0) {
                return nullptr;
            }
            DropFront();
            --position;
        }
        if (m_count == m_slots.size()) {
            Grow();
        }
        for (size_t i = m_count; i > position; --i) {
            Slot(i) = std::move(Slot(i - 1));
        }
        const size_t held = packet.HeldBytes();
        Slot(position).emplace(std::move(packet));
        ++m_count;
        m_account.bytes += held;
        m_account.highWater = std::max(m_account.highWater, m_account.bytes);
        return &*Slot(position);
    }

    void ResetJitter() {
        m_haveTransit = false;
        m_jitter16 = 0;
    }

    void OnSenderReport(uint64_t ntpTimestamp, uint64_t receiveTimeMs) {
        m_haveSenderReport = true;
        m_lastSenderReport = static_cast<uint32_t>(ntpTimestamp >> 16);
        m_senderReportArrivalMs = receiveTimeMs;
    }

    // False when nothing arrived since the previous report.
    bool MakeReportBlock(uint64_t nowMs, RtcpReportBlock& block) {
        if (m_received == m_receivedPrior) {
            return false;
        }
        const uint32_t maxExtended = m_cycles + m_maxSequence;
        const uint64_t expected = static_cast<uint64_t>(maxExtended - m_baseExtended) + 1;
        const int64_t lost = static_cast<int64_t>(expected) - static_cast<int64_t>(m_received);
        const int64_t expectedInterval = static_cast<int64_t>(expected - m_expectedPrior);
        const int64_t receivedInterval = static_cast<int64_t>(m_received - m_receivedPrior);
        const int64_t lostInterval = expectedInterval - receivedInterval;
        m_expectedPrior = expected;
        m_receivedPrior = m_received;

        block.ssrc = m_ssrc;
        block.fractionLost = expectedInterval <= 0 || lostInterval <= 0
                                 ? 0
                                 : static_cast<uint8_t>(std::min<int64_t>(
                                       255, (lostInterval << 8) / expectedInterval));
        block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF));
        block.extendedHighestSequence = maxExtended;
        block.jitter = static_cast<uint32_t>(std::min<uint64_t>(m_jitter16 >> 4, UINT32_MAX));
        if (m_haveSenderReport) {
            const uint64_t delayMs =
                nowMs > m_senderReportArrivalMs ? nowMs - m_senderReportArrivalMs : 0;
            block.lastSenderReport = m_lastSenderReport;
            block.delaySinceLastSenderReport =
                static_cast<uint32_t>(std::min<uint64_t>(delayMs * 65536 / 1000, UINT32_MAX));
        } else {
            block.lastSenderReport = 0;
            block.delaySinceLastSenderReport = 0;
        }
        return true;
    }

private:
    std::optional<uint32_t> Extend(uint16_t sequence) {
        if (!m_sequenceKnown) {
            m_sequenceKnown = true;
            m_maxSequence = sequence;
            m_cycles = 0;
            m_baseExtended = sequence;
            return sequence;
        }
        const uint16_t step = static_cast<uint16_t>(sequence - m_maxSequence);
        if (step < kMaxDropout) {
            if (sequence < m_maxSequence) {
                m_cycles += kSequenceCycle;
            }
            m_maxSequence = sequence;
            m_badSequence = kNoBadSequence;
            return m_cycles + sequence;
        }
        if (step <= kSequenceCycle - kMaxMisorder) {
            if (sequence != m_badSequence) {
                m_badSequence = (sequence + 1u) & 0xFFFF;
                return std::nullopt;
            }
            // The sender restarted its numbering. Numbers keep growing so that the queue stays
            // ordered; the statistics start over.
            m_cycles += kSequenceCycle;
            m_maxSequence = sequence;
            m_badSequence = kNoBadSequence;
            m_baseExtended = m_cycles + sequence;
            m_received = 0;
            m_receivedPrior = 0;
            m_expectedPrior = 0;
            return m_baseExtended;
        }
        // Duplicate or reordered; one numerically above the maximum belongs to the last cycle.
        if (sequence > m_maxSequence) {
            if (m_cycles == 0) {
                return std::nullopt;  // from before the first packet we saw
            }
            return m_cycles - kSequenceCycle + sequence;
        }
        return m_cycles + sequence;
    }

    void UpdateJitter(uint32_t timestamp, uint64_t receiveTimeMs, uint32_t clockRate) {
        if (clockRate == 0) {
            return;
        }
        // Only the low 32 bits matter: the arithmetic is modulo 2^32 like the timestamps.
        const uint32_t arrival = static_cast<uint32_t>((receiveTimeMs / 1000) * clockRate +
                                                       (receiveTimeMs % 1000) * clockRate / 1000);
        const uint32_t transit = arrival - timestamp;
        if (m_haveTransit) {
            const int32_t d = static_cast<int32_t>(transit - m_transit);
            const uint64_t magnitude = d < 0 ? -static_cast<int64_t>(d) : d;
            m_jitter16 = m_jitter16 + magnitude - ((m_jitter16 + 8) >> 4);
        }
        m_transit = transit;
        m_haveTransit = true;
    }

    std::optional<RtpPacket>& Slot(size_t index) {
        return m_slots[(m_head + index) & (m_slots.size() - 1)];
    }

    // front is Slot(0), passed so that a packet just moved out of it is known gone.
    void PopFront(std::optional<RtpPacket>& front) {
        front.reset();
        m_head = (m_head + 1) & (m_slots.size() - 1);
        --m_count;
    }

    void Release(size_t held) { m_account.bytes -= held; }

    // The oldest packet alone, for the packet cap.
    void DropFront() {
        DroppedRun run = StartRun(*Slot(0));
        AddToRun(run, *Slot(0));
        Release(Slot(0)->HeldBytes());
        PopFront(Slot(0));
        run.restQueued = m_count > 0 && Slot(0)->Timestamp() == run.timestamp;
        Tell(run);
    }

    // Counts the packet into the frame in progress (since the last marker or timestamp change);
    // false when that takes the frame past the limit: what is queued of it goes, the packet is
    // not queued, and the rest of the frame is refused.
    bool GrowFrame(const RtpHeader& header, size_t limit) {
        if (!m_frameOpen || header.timestamp != m_frameTimestamp) {
            m_frameOpen = true;
            m_frameTimestamp = header.timestamp;
            m_frameBytes = 0;
        }
        if (header.payloadLength > kPayloadHeaderAllowance) {
            m_frameBytes += header.payloadLength - kPayloadHeaderAllowance;
        }
        if (limit != 0 && m_frameBytes > limit) [[unlikely]] {
            DropFrameInProgress(header.timestamp);
            m_frameOpen = false;
            if (!header.marker) {
                Refuse(header.timestamp);
            }
            return false;
        }
        m_frameOpen = !header.marker;
        return true;
    }

    // The newest packets of timestamp back to a marker: the frame in progress.
    void DropFrameInProgress(uint32_t timestamp) {
        auto last = [&]() -> std::optional<RtpPacket>& { return Slot(m_count - 1); };
        if (m_count == 0 || last()->Timestamp() != timestamp || last()->Marker()) {
            return;
        }
        DroppedRun run = StartRun(*last());
        while (m_count > 0 && last()->Timestamp() == timestamp && !last()->Marker()) {
            run.firstSequence = last()->SequenceNumber();
            ++run.packets;
            Release(last()->HeldBytes());
            last().reset();
            --m_count;
        }
        run.restQueued = m_count > 0 && last()->Timestamp() == timestamp;
        Tell(run);
    }

    void Refuse(uint32_t timestamp) {
        m_refusing = true;
        m_refusedTimestamp = timestamp;
        m_frameOpen = false;
    }

    DroppedRun StartRun(const RtpPacket& packet) const {
        DroppedRun run;
        run.ssrc = m_ssrc;
        run.timestamp = packet.Timestamp();
        run.firstSequence = packet.SequenceNumber();
        run.lastSequence = packet.SequenceNumber();
        return run;
    }

    static void AddToRun(DroppedRun& run, const RtpPacket& packet) {
        run.lastSequence = packet.SequenceNumber();
        run.marked = packet.Marker();
        ++run.packets;
    }

    void Tell(const DroppedRun& run) {
        if (m_count == 0 && m_slots.size() > kFirstRingSize) {
            std::vector<std::optional<RtpPacket>>().swap(m_slots);  // a flood's ring goes
            m_head = 0;
        }
        if (m_account.listener != nullptr) {
            m_account.listener->OnDropped(run);
        }
    }

    void Grow() {
        const size_t size = m_slots.empty() ? kFirstRingSize : m_slots.size() * 2;
        std::vector<std::optional<RtpPacket>> slots(size);
        for (size_t i = 0; i < m_count; ++i) {
            slots[i] = std::move(Slot(i));
        }
        m_slots = std::move(slots);
        m_head = 0;
    }

    uint32_t m_ssrc;
    size_t m_maxQueued;
    Account& m_account;
    uint64_t m_lastArrivalMs = 0;

    bool m_sequenceKnown = false;
    uint16_t m_maxSequence = 0;
    uint32_t m_cycles = 0;
    uint32_t m_badSequence = kNoBadSequence;
    uint32_t m_baseExtended = 0;
    uint64_t m_received = 0;
    uint64_t m_receivedPrior = 0;
    uint64_t m_expectedPrior = 0;

    bool m_haveTransit = false;
    uint32_t m_transit = 0;
    uint64_t m_jitter16 = 0;  // sixteen times the jitter, as in RFC 3550 appendix A.8

    bool m_haveSenderReport = false;
    uint32_t m_lastSenderReport = 0;
    uint64_t m_senderReportArrivalMs = 0;

    std::vector<std::optional<RtpPacket>> m_slots;  // size a power of two
    size_t m_head = 0;
    size_t m_count = 0;
    bool m_taken = false;
    uint32_t m_lastTaken = 0;

    // The frame in progress, and the rest of one let go.
    bool m_frameOpen = false;
    uint32_t m_frameTimestamp = 0;
    size_t m_frameBytes = 0;
    bool m_refusing = false;
    uint32_t m_refusedTimestamp = 0;
};

RtpSources::RtpSources(const QueueBounds& bounds)
    : m_maxQueued(std::max<size_t>(1, bounds.maxPacketsPerSource)),
      m_maxSources(std::max<size_t>(1, bounds.maxSources)),
      m_budget(bounds.budgetBytes) {}

RtpSources::RtpSources(size_t maxQueuedPerSource, size_t maxSources)
    : RtpSources(QueueBounds{kDefaultQueueBudget, maxQueuedPerSource, maxSources}) {}

RtpSources::~RtpSources() = default;

void RtpSources::Reset(const QueueBounds& bounds) {
    Clear();
    m_maxQueued = std::max<size_t>(1, bounds.maxPacketsPerSource);
    m_maxSources = std::max<size_t>(1, bounds.maxSources);
    m_budget = bounds.budgetBytes;
    m_account.highWater = 0;
}

void RtpSources::SetFrameLimit(size_t bytes) {
    m_frameLimit = bytes;
}

RtpSources::Source* RtpSources::Find(uint32_t ssrc) {
    if (m_last != nullptr && m_last->Ssrc() == ssrc) {
        return m_last;
    }
    for (auto& source : m_sources) {
        if (source->Ssrc() == ssrc) {
            m_last = source.get();
            return m_last;
        }
    }
    return nullptr;
}

RtpSources::Source* RtpSources::FindOrAdd(uint32_t ssrc) {
    if (Source* source = Find(ssrc)) {
        return source;
    }
    if (m_sources.size() >= m_maxSources) {
        // A sender inventing SSRCs must not grow the table: the longest-silent source goes.
        auto oldest = std::min_element(m_sources.begin(), m_sources.end(), [](auto& a, auto& b) {
            return a->LastArrivalMs() < b->LastArrivalMs();
        });
        (*oldest)->DropAll();
        m_sources.erase(oldest);
        m_current = SIZE_MAX;
        m_last = nullptr;
    }
    m_sources.push_back(std::make_unique<Source>(ssrc, m_maxQueued, m_account));
    m_last = m_sources.back().get();
    return m_last;
}

const RtpPacket* RtpSources::Add(PacketBuffer&& buffer, const RtpHeader& header,
                                 uint64_t receiveTimeMs) {
    Source* source = FindOrAdd(header.ssrc);
    const auto extended = source->Admit(header, receiveTimeMs, m_clockRate, m_frameLimit);
    if (!extended) {
        return nullptr;
    }
    const size_t held = buffer.Capacity();
    if (m_account.bytes + held > m_budget) [[unlikely]] {
        // The room may have been made by letting go of the packet's own frame.
        if (!MakeRoom(held) || source->RefusesRestOf(header)) {
            return nullptr;
        }
    }
    return source->Insert(RtpPacket(std::move(buffer), header, *extended, receiveTimeMs));
}

bool RtpSources::MakeRoom(size_t need) {
    while (m_account.bytes + need > m_budget) {
        // The oldest frame first; of two as old, the one of the source with more queued.
        Source* oldest = nullptr;
        for (auto& source : m_sources) {
            if (!source->HasData()) {
                continue;
            }
            if (oldest == nullptr || source->FrontArrivalMs() < oldest->FrontArrivalMs() ||
                (source->FrontArrivalMs() == oldest->FrontArrivalMs() &&
                 source->Queued() > oldest->Queued())) {
                oldest = source.get();
            }
        }
        if (oldest == nullptr) {
            return false;
        }
        oldest->DropOldestRun();
    }
    return true;
}

void RtpSources::SetClockRate(uint32_t rate) {
    if (rate == m_clockRate) {
        return;
    }
    m_clockRate = rate;
    for (auto& source : m_sources) {
        source->ResetJitter();
    }
}

void RtpSources::OnSenderReport(uint32_t ssrc, uint64_t ntpTimestamp, uint64_t receiveTimeMs) {
    FindOrAdd(ssrc)->OnSenderReport(ntpTimestamp, receiveTimeMs);
}

void RtpSources::MakeReportBlocks(uint64_t nowMs, std::vector<RtcpReportBlock>& out) {
    out.clear();
    for (auto& source : m_sources) {
        if (out.size() == kMaxReportBlocks) {
            break;
        }
        RtcpReportBlock block;
        if (source->MakeReportBlock(nowMs, block)) {
            out.push_back(block);
        }
    }
}

bool RtpSources::GotoSourceWithDataFrom(size_t index) {
    for (; index < m_sources.size(); ++index) {
        if (m_sources[index]->HasData()) {
            m_current = index;
            return true;
        }
    }
    m_current = SIZE_MAX;
    return false;
}

bool RtpSources::GotoFirstSourceWithData() {
    return GotoSourceWithDataFrom(0);
}

bool RtpSources::GotoNextSourceWithData() {
    if (m_current == SIZE_MAX) {
        return false;
    }
    return GotoSourceWithDataFrom(m_current + 1);
}

std::optional<RtpPacket> RtpSources::GetNextPacket() {
    if (m_current >= m_sources.size()) {
        return std::nullopt;
    }
    return m_sources[m_current]->TakeFront();
}

const RtpPacket* RtpSources::PeekNextPacket(size_t ahead) {
    if (m_current >= m_sources.size()) {
        return nullptr;
    }
    return m_sources[m_current]->At(ahead);
}

void RtpSources::DropQueued(uint32_t ssrc) {
    if (Source* source = Find(ssrc)) {
        source->DropAll();
    }
}

void RtpSources::EndFrameInProgress(uint32_t ssrc) {
    if (Source* source = Find(ssrc)) {
        source->EndFrameInProgress();
    }
}

size_t RtpSources::QueuedCount() const {
    size_t count = 0;
    for (const auto& source : m_sources) {
        count += source->Queued();
    }
    return count;
}

void RtpSources::Clear() {
    m_sources.clear();
    m_current = SIZE_MAX;
    m_last = nullptr;
}

}  // namespace streaming::rtp
