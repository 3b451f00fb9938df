#pragma once
// The sources of a session, one per SSRC: received packets queued in extended-sequence order,
// and the reception statistics the receiver reports carry. Not locked: the session holds its
// sources mutex around every call.
//
// A sender decides how long packets wait (a frame ends only at its marker or the next
// timestamp), so what waits is bounded: packets per source, sources, and the memory the queued
// packets hold. A frame that grows past the medium's largest goes whole, and when the memory
// would pass the budget the oldest frames go first; every packet let go is told.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtcp.h"
#include "streaming/rtp/rtp_packet.h"

namespace streaming::rtp {

// The memory one session (one medium) may hold in packets waiting for their frames to end. Sized
// for the most a stream holds back by right: video over UDP keeps 15 complete frames before it
// takes the first, each up to the largest frame the library delivers (0xFFFFF bytes), plus the
// frame in progress, every packet charged up to twice its payload by its buffer.
inline constexpr size_t kDefaultQueueBudget = size_t{32} << 20;

struct QueueBounds {
    // Buffer bytes of the queued packets (a packet in a shared block: its share of it).
    size_t budgetBytes = kDefaultQueueBudget;
    size_t maxPacketsPerSource = 8192;
    size_t maxSources = 16;
};

// Queued packets let go to stay within the bounds: consecutive packets of one source and one
// timestamp, ending at the first marker among them.
struct DroppedRun {
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    uint16_t firstSequence = 0;
    uint16_t lastSequence = 0;
    size_t packets = 0;
    bool marked = false;      // its last packet carries the marker
    bool restQueued = false;  // packets of its timestamp stay queued next to it
};

class DropListener {
public:
    virtual void OnDropped(const DroppedRun& run) = 0;

protected:
    ~DropListener() = default;
};

class RtpSources {
public:
    static constexpr size_t kDefaultMaxQueued = QueueBounds{}.maxPacketsPerSource;
    static constexpr size_t kDefaultMaxSources = QueueBounds{}.maxSources;

    explicit RtpSources(const QueueBounds& bounds = {});
    RtpSources(size_t maxQueuedPerSource, size_t maxSources = kDefaultMaxSources);
    ~RtpSources();
    RtpSources(const RtpSources&) = delete;
    RtpSources& operator=(const RtpSources&) = delete;

    // Empties every source and takes new bounds; the high-water mark starts again.
    void Reset(const QueueBounds& bounds);
    // The largest frame the medium delivers, in payload bytes; 0: none (one packet a frame).
    void SetFrameLimit(size_t bytes);
    // Told of every queued packet let go, as it goes; null: nobody.
    void SetDropListener(DropListener* listener) { m_account.listener = listener; }

    // Queues a parsed packet; returns the stored packet, or null when it was dropped (duplicate,
    // older than the last packet taken from its source, the first packet after a sequence jump,
    // part of a frame let go, or beyond the budget even with nothing else queued).
    const RtpPacket* Add(PacketBuffer&& buffer, const RtpHeader& header, uint64_t receiveTimeMs);

    // The media clock of the payload, for the interarrival jitter; 0 reports no jitter.
    void SetClockRate(uint32_t rate);

    // Remembers an SR for the LSR/DLSR fields of the next report.
    void OnSenderReport(uint32_t ssrc, uint64_t ntpTimestamp, uint64_t receiveTimeMs);

    // Report blocks for the sources heard since the previous call (at most kMaxReportBlocks);
    // starts the next reporting interval.
    void MakeReportBlocks(uint64_t nowMs, std::vector<RtcpReportBlock>& out);

    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    // The lowest queued packet of the current source.
    std::optional<RtpPacket> GetNextPacket();
    // The packet GetNextPacket would return (ahead: the one that many after it), left queued;
    // null when there is none.
    const RtpPacket* PeekNextPacket(size_t ahead = 0);

    // Lets go of every packet queued of ssrc (a sender that was not the stream), told as drops.
    void DropQueued(uint32_t ssrc);
    // Lets go of what is queued of the frame ssrc has in progress: its sender has ended, so the
    // frame never will.
    void EndFrameInProgress(uint32_t ssrc);

    size_t QueuedCount() const;
    // Memory the queued packets hold now, and the most they held since the last Reset.
    size_t QueuedBytes() const { return m_account.bytes; }
    size_t HighWaterBytes() const { return m_account.highWater; }
    void Clear();

private:
    class Source;
    // What the sources hold together; each source keeps it as it queues and lets go.
    struct Account {
        size_t bytes = 0;
        size_t highWater = 0;
        DropListener* listener = nullptr;
    };
    Source* Find(uint32_t ssrc);
    Source* FindOrAdd(uint32_t ssrc);
    bool GotoSourceWithDataFrom(size_t index);
    // Lets go of the oldest frames until need more bytes fit; false when they cannot.
    bool MakeRoom(size_t need);

    Account m_account;  // before the sources, which keep it to their end
    std::vector<std::unique_ptr<Source>> m_sources;
    size_t m_current = SIZE_MAX;
    Source* m_last = nullptr;  // the source of the previous packet: most packets share it
    size_t m_maxQueued;
    size_t m_maxSources;
    size_t m_budget;
    size_t m_frameLimit = 0;
    uint32_t m_clockRate = 0;
};

}  // namespace streaming::rtp
