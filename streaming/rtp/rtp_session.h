#pragma once
// An RTP/RTCP session over a transmitter the caller makes: per-SSRC sources with packets in
// extended-sequence order, a poll thread (or, over a transmitter that names its descriptors, rounds
// on the shared readiness threads), scheduled receiver reports and APP packets on demand.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/thread/worker_thread.h"
#include "platform/time/clock.h"
#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/receive_filter.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/rtp_sources.h"
#include "streaming/rtp/transmitter.h"

namespace streaming::rtp {

// Error codes of the session (negative); ErrorString names them.
enum RtpError : int {
    kRtpOk = 0,
    kRtpErrAlreadyCreated = -1,
    kRtpErrNotCreated = -2,
    kRtpErrNoTransmitter = -3,
    kRtpErrPacketTooBig = -4,
    kRtpErrSendFailed = -5,
    kRtpErrBadArgument = -6,
    kRtpErrThread = -7,
    kRtpErrSocket = -8,  // a transmitter could not open or bind its sockets
};
std::string ErrorString(int code);

struct SessionParams {
    // Rounds run by the session itself: on the shared readiness threads when the transmitter
    // names its descriptors (UDP), else on a poll thread of its own.
    bool usePollThread = true;
    size_t maxPacketSize = 65535;
    double ownTimestampUnit = 1.0 / 30.0;    // seconds per timestamp unit, for SR timestamps
    std::string cname;                       // empty: "user@host" of this process
    int rtcpMinIntervalMs = 5000;            // RFC 3550 minimum, randomised 0.5..1.5 around it
    int pollWaitCapMs = 1000;                // longest single wait of the poll thread
    const platform::Clock* clock = nullptr;  // null: the steady clock
    // Which senders, payload type and SSRC the stream takes; by default everything.
    ReceiveFilterParams receive;
    // What received packets may hold while their frames wait; tests shorten the budget.
    QueueBounds queue;
    // The longest a video frame waits for late packets to be sorted into it over UDP and the
    // camera's own TCP, from the arrival of its first queued packet, however few frames are
    // queued behind it. A few hundred milliseconds: a busy machine reads late, and a frame
    // must not go before packets of it that wait in the socket behind another sender's.
    int reorderHoldMs = 300;
};

// Hooks called by the poll thread. The session never calls a hook after Destroy() returns.
class SessionListener {
public:
    virtual ~SessionListener() = default;
    // Once per stored packet, with the sources locked.
    virtual void OnRtpPacket(const RtpPacket& /*packet*/) {}
    // Stored packets let go to keep within the session's bounds, as they go, with the sources
    // locked.
    virtual void OnPacketsDropped(const DroppedRun& /*run*/) {}
    // An RTCP APP packet, with the sources unlocked.
    virtual void OnAppPacket(uint8_t /*subtype*/, uint32_t /*ssrc*/,
                             const std::array<char, 4>& /*name*/,
                             std::span<const uint8_t> /*data*/) {}
    // The stream's sender said BYE: nothing more of it comes. With the sources locked.
    virtual void OnSenderBye(uint32_t /*ssrc*/) {}
    // After each round of processing, with no lock held.
    virtual void OnPollThreadStep() {}
    // Right after OnPollThreadStep: when (the session's clock, ms) the listener needs another
    // step though nothing arrives, 0 for none. The round comes then at the latest.
    virtual uint64_t NextStepDueMs() { return 0; }
};

class RtpSession {
public:
    RtpSession();
    // Destroy(); from a hook it only asks the poll thread to end, and no hook runs after it.
    ~RtpSession();
    RtpSession(const RtpSession&) = delete;
    RtpSession& operator=(const RtpSession&) = delete;

    // Takes the transmitter, picks random SSRC/sequence/timestamp, starts the poll thread.
    int Create(const SessionParams& params, std::unique_ptr<Transmitter> transmitter,
               SessionListener* listener);
    // Stops the poll thread (wake + join) and frees the transmitter; no BYE. Refused (no join)
    // when called from the poll thread itself: a hook cannot destroy its own session.
    void Destroy();
    bool IsCreated() const;

    Transmitter* GetTransmitter();
    uint32_t LocalSsrc() const;

    // Any thread. The timestamp grows by timestampIncrement after the packet.
    int SendPacket(std::span<const uint8_t> payload, uint8_t payloadType, bool marker,
                   uint32_t timestampIncrement);
    // With this timestamp itself; later SendPacket calls continue from it.
    int SendPacketAt(std::span<const uint8_t> payload, uint8_t payloadType, bool marker,
                     uint32_t timestamp);
    // An empty RR + SDES(CNAME) + APP compound, sent at once.
    int SendRtcpApp(uint8_t subtype, const std::array<char, 4>& name,
                    std::span<const uint8_t> data);

    // Data access: hold the returned lock while walking sources and taking packets.
    std::unique_lock<std::mutex> BeginDataAccess();
    // With the lock held: the first/next source that has queued packets.
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    // With the lock held: the lowest queued packet of the current source, or none.
    std::optional<RtpPacket> GetNextPacket();
    // With the lock held: the packet GetNextPacket would return (ahead: the one that many after
    // it), left queued, or null.
    const RtpPacket* PeekNextPacket(size_t ahead = 0);
    // With the lock held: when the stream's SSRC is the camera's for sure (ReceiveFilter::
    // SettledAtMs, on the session's clock); until then its frames may still be another
    // sender's.
    uint64_t StreamSettledAtMs() const;

    // Without the poll thread (tests, or usePollThread=false): one wait-and-process round.
    // kRtpErrBadArgument while a poll thread runs, or from a hook.
    int Poll(int waitMs = 0);

    // The payload's RTP clock rate (Hz), for the interarrival jitter of the receiver reports;
    // 0 (the default) reports no jitter.
    void SetClockRate(uint32_t rate);
    // The largest frame the medium delivers, in payload bytes: a frame that grows past it is let
    // go whole. 0 (the default): no limit, for media of one packet a frame.
    void SetFrameLimit(size_t bytes);

    // RTP dropped since the stream last took one, and why the latest was (empty when none).
    struct DropSummary {
        uint64_t packets = 0;
        std::string reason;
    };
    DropSummary DropsSinceTaken() const;

    // Memory the queued packets hold now, and the most they held since Create.
    size_t QueuedBytes() const;
    size_t QueueHighWater() const;

private:
    // Shared with the poll thread, so a hook that deletes the session leaves the thread a
    // valid state to finish on.
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace streaming::rtp
