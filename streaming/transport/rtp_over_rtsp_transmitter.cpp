#include "transport/rtp_over_rtsp_transmitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "rtsp/rtsp_reply.h"
#include "time/clock.h"
#include "trace/notepad_trace.h"

namespace streaming {
namespace {

constexpr size_t kReplyHeaderLimit = 20000;
constexpr size_t kReplyBodyLimit = 1 << 20;

bool Discard(CTcpSocket& connection, size_t length, int waitMs) {
    uint8_t scratch[4096];
    while (length > 0) {
        size_t chunk = std::min(length, sizeof scratch);
        if (connection.ReadExact(scratch, chunk, waitMs) <= 0) {
            return false;
        }
        length -= chunk;
    }
    return true;
}

// An RTSP reply whose first four bytes ("RTSP") are already read: the rest of its header and
// its body, so the stream stays in step.
bool SkipReply(CTcpSocket& connection, const InterleavedTimings& timings) {
    std::vector<char> header(kReplyHeaderLimit + 1);
    std::memcpy(header.data(), "RTSP", 4);
    int n = connection.ReadHeader(header.data() + 4, kReplyHeaderLimit - 4, timings.replyWaitMs);
    if (n <= 0) {
        return n == 0;  // a slow reply is not a broken connection
    }
    auto reply = ParseReplyHeader(std::string_view(header.data(), 4 + static_cast<size_t>(n)));
    auto length = ContentLength(reply.lines);
    if (length && *length > 0) {
        if (static_cast<unsigned long long>(*length) > kReplyBodyLimit) {
            return false;
        }
        return Discard(connection, static_cast<size_t>(*length), timings.packetWaitMs);
    }
    return true;
}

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
    if (timeoutMs <= 0 || m_readerDriven) {
        return m_queue.empty() ? rtp::WaitOutcome::kTimeout : rtp::WaitOutcome::kData;
    }
    m_waiting = true;
    bool ready = m_arrived.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                    [this] { return !m_queue.empty() || m_aborted; });
    m_waiting = false;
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
        out.swap(m_queue);
    } else {
        std::move(m_queue.begin(), m_queue.end(), std::back_inserter(out));
        m_queue.clear();
    }
    m_taken.notify_all();
}

bool RTPOverRTSPTransmitter::SendRtp(std::span<const uint8_t> packet) {
    return packet.size() <= 65535 && m_sink.SendInterleaved(m_rtpChannel, packet);
}

bool RTPOverRTSPTransmitter::SendRtcp(std::span<const uint8_t> packet) {
    return packet.size() <= 65535 && m_sink.SendInterleaved(m_rtcpChannel, packet);
}

void RTPOverRTSPTransmitter::Flush() {
    std::lock_guard lock(m_mutex);
    if (m_waiting && !m_queue.empty()) {
        m_arrived.notify_one();
    }
}

size_t RTPOverRTSPTransmitter::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

int RTPOverRTSPTransmitter::FeedInterleavedPacket(CTcpSocket& connection, uint8_t channel,
                                                  uint16_t length) {
    if (length == 0) {
        return 0;
    }
    std::shared_ptr<rtp::PacketPool> pool;
    {
        std::lock_guard lock(m_mutex);
        pool = m_pool;
    }
    if (!pool) {
        return Discard(connection, length, m_timings.packetWaitMs) ? 0 : -1;
    }
    rtp::RawPacket packet;
    packet.data = pool->Acquire(length);
    packet.rtcp = channel != m_rtpChannel;
    packet.receiveTimeMs = platform::SteadyClock::Instance().NowMs();
    if (!packet.data ||
        connection.ReadExact(packet.data.Data(), length, m_timings.packetWaitMs) != length) {
        return -1;
    }
    std::unique_lock lock(m_mutex);
    if (!m_readerDriven && m_queue.size() > m_timings.throttleQueued) {
        m_arrived.notify_one();
        m_taken.wait_for(lock, std::chrono::milliseconds(m_timings.throttleWaitMs));
    }
    m_queue.push_back(std::move(packet));
    return length;
}

namespace {

int ReadOneFrame(CTcpSocket& connection, std::span<RTPOverRTSPTransmitter* const> transmitters,
                 const InterleavedTimings& timings);

}  // namespace

int ReadInterleaved(CTcpSocket& connection, std::span<RTPOverRTSPTransmitter* const> transmitters,
                    const InterleavedTimings& timings) {
    const int result = ReadOneFrame(connection, transmitters, timings);
    if (result == 0 || connection.Buffered() == 0) {
        for (RTPOverRTSPTransmitter* transmitter : transmitters) {
            if (transmitter != nullptr) {
                transmitter->Flush();
            }
        }
    }
    return result;
}

namespace {

int ReadOneFrame(CTcpSocket& connection, std::span<RTPOverRTSPTransmitter* const> transmitters,
                 const InterleavedTimings& timings) {
    uint8_t header[4];
    int n = connection.ReadExact(header, 4, timings.headerWaitMs);
    if (n != 4) {
        platform::NotepadTrace("RTP Receive=%d\r\n", n);
        return 0;
    }
    // Whatever is not a frame header is skipped a byte at a time up to the next '$'.
    for (int skipped = 0; header[0] != '$'; ++skipped) {
        if (std::memcmp(header, "RTSP", 4) == 0) {
            return SkipReply(connection, timings) ? 1 : 0;
        }
        if (skipped == 0) {
            platform::NotepadTrace("RTP Header Magic number = %d, uiLength = %d\r\n", header[0],
                                   header[2] << 8 | header[3]);
        }
        std::memmove(header, header + 1, 3);
        if (connection.ReadExact(header + 3, 1, timings.headerWaitMs) != 1) {
            return 0;
        }
    }
    const uint8_t channel = header[1];
    const uint16_t length = static_cast<uint16_t>(header[2] << 8 | header[3]);
    if (length == 0) {
        platform::NotepadTrace("RTP Header Magic number = %d, uiLength = %d\r\n", header[0], 0);
        return 1;
    }
    for (RTPOverRTSPTransmitter* transmitter : transmitters) {
        if (transmitter != nullptr && transmitter->Claims(channel)) {
            return transmitter->FeedInterleavedPacket(connection, channel, length) < 0 ? 0 : 1;
        }
    }
    return Discard(connection, length, timings.packetWaitMs) ? 1 : 0;
}

}  // namespace

}  // namespace streaming
