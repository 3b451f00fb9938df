#pragma once
// RTP and RTCP carried in the RTSP connection, each packet behind a '$' header (RTSP 1.0
// interleaved data). The transmitter never reads the connection itself: the RTSP reader splits
// the stream (ReadInterleaved) and feeds each medium's packets to its transmitter.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "streaming/net/tcp_socket.h"
#include "streaming/rtp/transmitter.h"

namespace streaming {

// Where interleaved frames go out: the session sends them on the right connection (in the HTTP
// tunnel, encoded on the POST connection) under that connection's send lock.
class InterleavedSink {
public:
    virtual ~InterleavedSink() = default;
    virtual bool SendInterleaved(uint8_t channel, std::span<const uint8_t> packet) = 0;
};

// Waits of the interleaved path; tests shorten them.
struct InterleavedTimings {
    int headerWaitMs = 10000;     // the next 4-byte header
    int replyWaitMs = 5000;       // the rest of an RTSP reply between frames
    int packetWaitMs = 10000;     // the bytes of one packet
    size_t throttleQueued = 100;  // a slower poll thread makes the reader wait, not lose packets
    int throttleWaitMs = 1;
};

class RTPOverRTSPTransmitter final : public rtp::Transmitter {
public:
    RTPOverRTSPTransmitter(InterleavedSink& sink, uint8_t rtpChannel, uint8_t rtcpChannel,
                           const InterleavedTimings& timings = {});

    void SetPool(std::shared_ptr<rtp::PacketPool> pool) override;
    rtp::WaitOutcome WaitForIncomingData(int timeoutMs) override;
    void AbortWait() override;
    void Poll(std::vector<rtp::RawPacket>& out) override;
    bool SendRtp(std::span<const uint8_t> packet) override;
    bool SendRtcp(std::span<const uint8_t> packet) override;
    bool AddDestination(const sockaddr_in&) override { return true; }  // always the connection

    uint8_t RtpChannel() const { return m_rtpChannel; }
    uint8_t RtcpChannel() const { return m_rtcpChannel; }
    bool Claims(uint8_t channel) const {
        return channel == m_rtpChannel || channel == m_rtcpChannel;
    }

    // Queues a copy of one packet (RTCP unless on the RTP channel): its length, or 0 when
    // nothing was queued (empty, or no session to take it).
    int FeedInterleavedPacket(uint8_t channel, std::span<const uint8_t> packet,
                              uint64_t receivedMs);
    // The same without a copy: the packet's own buffer is queued.
    int FeedInterleavedPacket(uint8_t channel, rtp::PacketBuffer packet, uint64_t receivedMs);
    // The packets of one reading queued under one lock rather than one per packet: the lock is
    // held from the first Feed until the batch goes.
    class Batch {
    public:
        explicit Batch(RTPOverRTSPTransmitter& transmitter)
            : m_transmitter(&transmitter), m_lock(transmitter.m_mutex, std::defer_lock) {}
        // As FeedInterleavedPacket without a copy.
        int Feed(uint8_t channel, rtp::PacketBuffer packet, uint64_t receivedMs);
        // As FeedInterleavedPacket, copying.
        int Feed(uint8_t channel, std::span<const uint8_t> packet, uint64_t receivedMs);

    private:
        RTPOverRTSPTransmitter* m_transmitter;
        std::unique_lock<std::mutex> m_lock;
    };
    size_t Queued() const;
    // Wakes the poll thread for what was queued. The reader calls it once it has used up what
    // the connection delivered, so a burst costs one wake-up rather than one per packet.
    void Flush();
    // The RTSP reader itself runs this medium's rounds (no poll thread): feeding never waits for
    // the queue to drain, and a round without packets queued never blocks.
    void SetReaderDriven() { m_readerDriven = true; }

private:
    InterleavedSink& m_sink;
    const uint8_t m_rtpChannel;
    const uint8_t m_rtcpChannel;
    InterleavedTimings m_timings;
    std::shared_ptr<rtp::PacketPool> m_pool;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;  // poll thread waits for packets
    std::condition_variable m_taken;    // reader waits while the queue is long
    // Handed over whole to the poll thread (swapped), so steady reception allocates nothing.
    std::vector<rtp::RawPacket> m_queue;
    bool m_aborted = false;
    bool m_readerDriven = false;
    bool m_waiting = false;  // the poll thread sleeps: only then is a wake-up worth its cost

    int Queue(std::unique_lock<std::mutex>& lock, uint8_t channel, rtp::PacketBuffer data,
              uint64_t receivedMs);
};

// One step of the RTSP reader in the interleaved modes: reads a '$' frame and hands it to the
// transmitter that claims its channel (unclaimed frames are read and dropped), or reads an RTSP
// reply that sits between frames. 1 to go on, 0 when the connection failed.
int ReadInterleaved(CTcpSocket& connection, std::span<RTPOverRTSPTransmitter* const> transmitters,
                    const InterleavedTimings& timings = {});

}  // namespace streaming
