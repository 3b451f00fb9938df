#pragma once
// The sources of a session, one per SSRC: received packets queued in extended-sequence order,
// and the reception statistics the receiver reports carry. Not locked: the session holds its
// sources mutex around every call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtcp.h"
#include "streaming/rtp/rtp_packet.h"

namespace streaming::rtp {

class RtpSources {
public:
    static constexpr size_t kDefaultMaxQueued = 8192;
    static constexpr size_t kDefaultMaxSources = 16;

    explicit RtpSources(size_t maxQueuedPerSource = kDefaultMaxQueued,
                        size_t maxSources = kDefaultMaxSources);
    ~RtpSources();
    RtpSources(const RtpSources&) = delete;
    RtpSources& operator=(const RtpSources&) = delete;

    // Queues a parsed packet; returns the stored packet, or null when it was dropped (duplicate,
    // older than the last packet taken from its source, or the first packet after a sequence jump).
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
    // The packet GetNextPacket would return, left queued; null when there is none.
    const RtpPacket* PeekNextPacket();

    size_t QueuedCount() const;
    void Clear();

private:
    class Source;
    Source* Find(uint32_t ssrc);
    Source* FindOrAdd(uint32_t ssrc);
    bool GotoSourceWithDataFrom(size_t index);

    std::vector<std::unique_ptr<Source>> m_sources;
    size_t m_current = SIZE_MAX;
    Source* m_last = nullptr;  // the source of the previous packet: most packets share it
    size_t m_maxQueued;
    size_t m_maxSources;
    uint32_t m_clockRate = 0;
};

}  // namespace streaming::rtp
