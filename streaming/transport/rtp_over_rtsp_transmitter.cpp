/*
 * Queues packets that the RTSP reader feeds, for the RTP layer's rounds, under m_mutex. Poll takes
 * the whole queue, and WaitForIncomingData sleeps on m_arrived. Queue may make the reader wait on
 * m_taken unless the transmitter is reader-driven, and Flush wakes a sleeping poll thread once per
 * burst. ReadOneFrame and ReadInterleaved run a blocking reader over a CTcpSocket, one scanned
 * unit per step. Sending goes straight to the sink.
 */
#include "streaming/transport/rtp_over_rtsp_transmitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/transport/interleaved_scanner.h"

namespace streaming {
namespace {

constexpr size_t kReplyHeaderLimit = 20000;
constexpr size_t kReplyBodyLimit = 1 << 20;

}  // namespace

RTPOverRTSPTransmitter::RTPOverRTSPTransmitter(InterleavedSink& sink, uint8_t rtpChannel,
                                               uint8_t rtcpChannel,
                                               const InterleavedTimings& timings)
    : m_sink(sink), m_rtpChannel(rtpChannel), m_rtcpChannel(rtcpChannel), m_timings(timings) {}

void RTPOverRTSPTransmitter::SetPool(std::shared_ptr<rtp::PacketPool> pool) {
    std::lock_guard lock(m_mutex);
    m_pool = std::move(pool);
}

rtp::WaitOutcome RTPOverRTSPTransmitter::WaitForIncomingData(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // A reader-driven or zero-timeout round only looks at the queue, so it never blocks.
    if (timeoutMs <= 0 || m_readerDriven) {
        return m_queue.empty() ? rtp::WaitOutcome::kTimeout : rtp::WaitOutcome::kData;
    }
    m_waiting = true;
    bool ready = m_arrived.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                    [this] { return !m_queue.empty() || m_aborted; });
    m_waiting = false;
    // An abort wins over data and is one-shot: it is cleared so that the next wait blocks again.
    if (m_aborted) {
        m_aborted = false;
        return rtp::WaitOutcome::kAborted;
    }
    return ready ? rtp::WaitOutcome::kData : rtp::WaitOutcome::kTimeout;
}

void RTPOverRTSPTransmitter::AbortWait() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_arrived.notify_all();
}

void RTPOverRTSPTransmitter::Poll(std::vector<rtp::RawPacket>& out) {
    std::lock_guard lock(m_mutex);
    if (out.empty()) {
        // Swapping hands over the queued storage and takes back the empty storage of out, so
        // steady polling allocates nothing.
        out.swap(m_queue);
    } else {
        std::move(m_queue.begin(), m_queue.end(), std::back_inserter(out));
        m_queue.clear();
    }
    // Releases a reader that Queue holds back while the queue is long.
    m_taken.notify_all();
}

bool RTPOverRTSPTransmitter::SendRtp(std::span<const uint8_t> packet) {
    // 65535 is the most that the 16-bit length of a '$' header can carry.
    return packet.size() <= 65535 && m_sink.SendInterleaved(m_rtpChannel, packet);
}

bool RTPOverRTSPTransmitter::SendRtcp(std::span<const uint8_t> packet) {
    return packet.size() <= 65535 && m_sink.SendInterleaved(m_rtcpChannel, packet);
}

void RTPOverRTSPTransmitter::Flush() {
    std::lock_guard lock(m_mutex);
    // The notification is sent only while the poll thread sleeps and there is something to take.
    if (m_waiting && !m_queue.empty()) {
        m_arrived.notify_one();
    }
}

size_t RTPOverRTSPTransmitter::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

int RTPOverRTSPTransmitter::FeedInterleavedPacket(uint8_t channel, std::span<const uint8_t> packet,
                                                  uint64_t receivedMs) {
    if (packet.empty()) {
        return 0;
    }
    std::unique_lock lock(m_mutex);
    if (!m_pool) {
        return 0;  // no session yet: dropped
    }
    rtp::PacketBuffer data = m_pool->Acquire(packet.size());
    // No buffer from the pool: the packet is dropped and 0 returned.
    if (!data) {
        return 0;
    }
    std::memcpy(data.Data(), packet.data(), packet.size());
    return Queue(lock, channel, std::move(data), receivedMs);
}

int RTPOverRTSPTransmitter::FeedInterleavedPacket(uint8_t channel, rtp::PacketBuffer packet,
                                                  uint64_t receivedMs) {
    if (!packet || packet.Size() == 0) {
        return 0;
    }
    std::unique_lock lock(m_mutex);
    if (!m_pool) {
        return 0;
    }
    return Queue(lock, channel, std::move(packet), receivedMs);
}

int RTPOverRTSPTransmitter::Batch::Feed(uint8_t channel, rtp::PacketBuffer packet,
                                        uint64_t receivedMs) {
    if (!packet || packet.Size() == 0) {
        return 0;
    }
    // The lock is taken on the first Feed and kept by the batch, so later feeds of the same
    // reading do not lock again.
    if (!m_lock.owns_lock()) {
        m_lock.lock();
    }
    if (!m_transmitter->m_pool) {
        return 0;
    }
    return m_transmitter->Queue(m_lock, channel, std::move(packet), receivedMs);
}

int RTPOverRTSPTransmitter::Batch::Feed(uint8_t channel, std::span<const uint8_t> packet,
                                        uint64_t receivedMs) {
    if (packet.empty()) {
        return 0;
    }
    if (!m_lock.owns_lock()) {
        m_lock.lock();
    }
    if (!m_transmitter->m_pool) {
        return 0;
    }
    rtp::PacketBuffer data = m_transmitter->m_pool->Acquire(packet.size());
    if (!data) {
        return 0;
    }
    std::memcpy(data.Data(), packet.data(), packet.size());
    return m_transmitter->Queue(m_lock, channel, std::move(data), receivedMs);
}

int RTPOverRTSPTransmitter::Queue(std::unique_lock<std::mutex>& lock, uint8_t channel,
                                  rtp::PacketBuffer data, uint64_t receivedMs) {
    rtp::RawPacket raw;
    // The size is read before data is moved into raw.
    const auto size = static_cast<int>(data.Size());
    raw.data = std::move(data);
    // Every channel other than the RTP one counts as RTCP. Only channels that Claims accepts are
    // fed.
    raw.rtcp = channel != m_rtpChannel;
    raw.receiveTimeMs = receivedMs;
    // With, say, throttleQueued 100 and 101 packets queued, the poll thread is woken and the
    // reader waits up to throttleWaitMs. The wait releases the lock so that Poll can take the
    // queue, and the packet is queued however the wait ends.
    if (!m_readerDriven && m_queue.size() > m_timings.throttleQueued) {
        m_arrived.notify_one();
        m_taken.wait_for(lock, std::chrono::milliseconds(m_timings.throttleWaitMs));
    }
    m_queue.push_back(std::move(raw));
    return size;
}

namespace {

// One unit of the connection: a frame to the transmitter claiming its channel (others are
// dropped), or a reply between frames, skipped whole so the stream stays in step.
int ReadOneFrame(CTcpSocket& connection, std::span<RTPOverRTSPTransmitter* const> transmitters,
                 const InterleavedTimings& timings) {
    bool skipped = false;
    for (;;) {
        const InterleavedUnit unit =
            ScanInterleaved(connection.Pending(), kReplyHeaderLimit, kReplyBodyLimit);
        switch (unit.kind) {
            case InterleavedUnit::Kind::kNeedMore: {
                const auto pending = connection.Pending();
                // A first byte of 'R' is taken as a reply in progress, which chooses the shorter
                // reply wait. An empty buffer waits for a header, and anything else waits for the
                // rest of a packet.
                const bool inReply = !pending.empty() && pending[0] == 'R';
                const int wait = pending.empty() ? timings.headerWaitMs
                                 : inReply       ? timings.replyWaitMs
                                                 : timings.packetWaitMs;
                const int rc = connection.ReadMore(unit.size, wait);
                // ReadMore returning 0 with at least "RTSP" pending drops those four bytes. Later
                // scans then skip the rest up to the next '$' or "RTSP".
                if (rc == 0 && inReply && pending.size() >= 4) {
                    // A reply that stalls is not a broken connection: its start is dropped and
                    // the rest skipped up to the next frame.
                    connection.Consume(4);
                    return 1;
                }
                if (rc <= 0) {
                    platform::NotepadTrace("RTP Receive=%d\r\n", rc);
                    return 0;
                }
                // More bytes arrived: the same unit is scanned again.
                continue;
            }
            case InterleavedUnit::Kind::kFrame:
                // An empty frame is only traced: FeedInterleavedPacket queues nothing for it.
                if (unit.packet.empty()) {
                    platform::NotepadTrace("RTP Header Magic number = %d, uiLength = %d\r\n", '$',
                                           0);
                }
                // The first transmitter claiming the channel gets a copy. A frame that none claims
                // is consumed all the same.
                for (RTPOverRTSPTransmitter* transmitter : transmitters) {
                    if (transmitter != nullptr && transmitter->Claims(unit.channel)) {
                        transmitter->FeedInterleavedPacket(unit.channel, unit.packet,
                                                           connection.LastReadMs());
                        break;
                    }
                }
                // The frame is consumed only after feeding, because unit.packet points into the
                // pending bytes.
                connection.Consume(unit.size);
                return 1;
            case InterleavedUnit::Kind::kReply:
                connection.Consume(unit.size);
                return 1;
            case InterleavedUnit::Kind::kSkip:
                // Only the first skip in a step is traced, logging byte 0 and bytes 2 and 3 read
                // as a length.
                if (!skipped) {
                    const auto pending = connection.Pending();
                    platform::NotepadTrace("RTP Header Magic number = %d, uiLength = %d\r\n",
                                           pending[0],
                                           pending.size() >= 4 ? pending[2] << 8 | pending[3] : 0);
                    skipped = true;
                }
                connection.Consume(unit.size);
                // A skip does not end the step, so each step ends on a frame, a reply or a
                // failure.
                continue;
            case InterleavedUnit::Kind::kBroken:
                platform::NotepadTrace("RTSP reply between frames too large to skip\r\n");
                return 0;
        }
    }
}

}  // namespace

int ReadInterleaved(CTcpSocket& connection, std::span<RTPOverRTSPTransmitter* const> transmitters,
                    const InterleavedTimings& timings) {
    const int result = ReadOneFrame(connection, transmitters, timings);
    // Transmitters are flushed only when the step failed or the socket holds nothing more, so a
    // burst costs one wake-up.
    if (result == 0 || connection.Buffered() == 0) {
        for (RTPOverRTSPTransmitter* transmitter : transmitters) {
            if (transmitter != nullptr) {
                transmitter->Flush();
            }
        }
    }
    return result;
}

}  // namespace streaming
