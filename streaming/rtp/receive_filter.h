#pragma once
// Which received packets a stream takes. Anyone who can reach the client's UDP ports can send it
// packets, and a sender left over from an earlier session lands on the next one that reuses its
// ports; yet a real camera may send from another of its addresses, and may change its SSRC in
// the middle of a session. The SETUP reply says who the camera is (the address reached,
// `source=`, `server_port=`, `ssrc=`), and the filter takes what that describes: RTP of the
// medium's payload type under one SSRC at a time, which follows the camera's own changes.
// Decisions only, so they can be table-tested: no I/O, no lock, no allocation once made (the
// session holds its sources lock around every call).
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "streaming/rtp/rtp_packet.h"

namespace streaming::rtp {

struct ReceiveFilterParams {
    // The senders taken: the address the RTSP connection reached and the source a SETUP reply
    // named (a camera may send from either). Neither: any sender (a multicast group without a
    // named source). Packets without a sender (connection transports) have nothing to check.
    std::optional<in_addr> cameraAddress;
    std::optional<in_addr> namedSource;
    // The server_port pair of the SETUP reply (host order): a server with several addresses
    // may send from one the client did not connect to, but from these ports.
    std::optional<uint16_t> serverRtpPort;
    std::optional<uint16_t> serverRtcpPort;
    // RTP of another payload type is dropped; none: any.
    std::optional<uint8_t> payloadType;
    // The stream's RTP comes from one SSRC at a time. Off: every SSRC is taken.
    bool lockSsrc = false;
    // The SSRC the SETUP reply announced: taken from any address, and it wins over any other.
    std::optional<uint32_t> announcedSsrc;
    // Another SSRC of the camera's own sender replaces the stream's once the stream's has been
    // silent this long or said BYE (or at once when its numbering carries on the stream's),
    // after this many packets in sequence (RFC 3550's probation).
    uint32_t lapseMs = 500;
    uint32_t probationPackets = 2;
    // A stream's SSRC that a surer sender may still replace (the announced SSRC, or the server
    // port, not heard yet) is the camera's own once it has been the stream's this long.
    uint32_t settleMs = 1000;
    // Senders whose drops are counted one by one; beyond, counted together.
    size_t maxSenders = 8;
};

enum class DropReason : uint8_t { kNone, kAddress, kPayloadType, kSsrc };

// How the stream's SSRC moved with a packet taken.
enum class SsrcMove : uint8_t {
    kNone,
    kOutranked,  // the first one locked was not the camera's stream: the announced SSRC, or the
                 // sender on the server port, came
    kFollowed,   // the camera changed its SSRC: the old one went silent, said BYE or handed on
};

// Who sent a dropped packet: an address and port, or on a connection its SSRC.
struct DropSender {
    bool connection = false;
    in_addr address{};
    uint16_t port = 0;  // host order
    uint32_t ssrc = 0;
    bool operator==(const DropSender& other) const {
        return connection == other.connection && address.s_addr == other.address.s_addr &&
               port == other.port && ssrc == other.ssrc;
    }
};

// What one sender had dropped: the first reason with its values, and the count.
struct SenderDrops {
    DropSender sender;
    DropReason reason = DropReason::kNone;
    uint32_t got = 0;     // payload type or SSRC of the first drop
    uint32_t wanted = 0;  // the medium's payload type or the stream's SSRC
    uint64_t count = 0;
};

struct Verdict {
    DropReason reason = DropReason::kNone;
    // Neither taken nor dropped: a packet of a new SSRC of the camera's, kept by the caller
    // until that SSRC is taken (its packets then go first) or another comes.
    bool held = false;
    // The first drop of a sender in the table: this is where its reason is told, once.
    const SenderDrops* firstOfSender = nullptr;
    // The first drop of a sender beyond the table's bound.
    bool firstBeyondTable = false;
    // Taken, and the stream's SSRC moved to this packet's from previousSsrc.
    SsrcMove move = SsrcMove::kNone;
    uint32_t previousSsrc = 0;
    bool Taken() const { return reason == DropReason::kNone && !held; }
};

class ReceiveFilter {
public:
    explicit ReceiveFilter(const ReceiveFilterParams& params = {});
    // Forgets the SSRC and the counts.
    void Reset(const ReceiveFilterParams& params);

    // receivedMs: the packet's arrival, on the clock the lapse is measured by.
    Verdict CheckRtp(const RtpHeader& header, const std::optional<sockaddr_in>& sender,
                     uint64_t receivedMs);
    // RTCP by its sender, or by the SSRC of its first report when that is the announced one:
    // cameras send reports and talk-back answers under SSRCs of their own choosing.
    Verdict CheckRtcp(const std::optional<sockaddr_in>& sender,
                      std::optional<uint32_t> reporter = std::nullopt);
    // An RTCP BYE taken: when it names the stream's SSRC, another of the camera's may follow.
    // True when it did.
    bool OnBye(uint32_t ssrc);
    // A held packet let go unused, counted as a drop of its sender.
    void DropHeld(const RtpHeader& header, const std::optional<sockaddr_in>& sender);

    std::optional<uint32_t> StreamSsrc() const { return m_ssrc; }
    // When the stream's SSRC stops being one a surer sender may replace: 0 when it is sure
    // already (or SSRCs are not locked), UINT64_MAX while none is locked.
    uint64_t SettledAtMs() const;
    std::span<const SenderDrops> Drops() const { return m_drops; }
    // Packets of the senders beyond the table.
    uint64_t DropsBeyondTable() const { return m_beyondTable; }
    uint64_t DropCount() const;
    // RTP dropped since the last one taken, and the sender of the latest of them (null when it
    // was beyond the table or there was none): why a stream starves.
    uint64_t DropsSinceTaken() const { return m_sinceTaken; }
    const SenderDrops* LatestDrop() const;

private:
    struct Candidate {
        uint32_t ssrc = 0;
        uint16_t lastSequence = 0;
        uint32_t inSequence = 0;
        bool carriesOn = false;  // its first packet followed the stream's last
    };
    // The connection's address or the named source; any address when neither is known.
    bool CameraAddress(const sockaddr_in& sender) const;
    bool AddressTaken(const sockaddr_in& sender, std::optional<uint32_t> ssrc) const;
    bool OnServerPort(const std::optional<sockaddr_in>& sender) const;
    int Rank(const RtpHeader& header, const std::optional<sockaddr_in>& sender) const;
    bool OwnSender(const std::optional<sockaddr_in>& sender) const;
    void Lock(const RtpHeader& header, const std::optional<sockaddr_in>& sender, int rank,
              uint64_t receivedMs);
    // The stream's SSRC sent again.
    void Touch(const RtpHeader& header, uint64_t receivedMs);
    Verdict Drop(const std::optional<sockaddr_in>& sender, uint32_t ssrc, DropReason reason,
                 uint32_t got, uint32_t wanted, bool rtp);

    ReceiveFilterParams m_params;
    // The stream: its SSRC, how sure the lock is, its sender and its last packet.
    std::optional<uint32_t> m_ssrc;
    int m_rank = 0;
    std::optional<sockaddr_in> m_sender;
    uint64_t m_lastTakenMs = 0;
    uint64_t m_lockedMs = 0;
    uint16_t m_lastSequence = 0;
    bool m_saidBye = false;
    std::optional<Candidate> m_candidate;

    std::vector<SenderDrops> m_drops;  // reserved up to maxSenders, never beyond
    uint64_t m_beyondTable = 0;
    uint64_t m_sinceTaken = 0;
    size_t m_latest = SIZE_MAX;  // index into m_drops
};

// "127.0.0.2:5004", or "SSRC 0x1234abcd" on a connection.
std::string SenderText(const DropSender& sender);
// "not the camera's address", "payload type 97, not the medium's 96",
// "SSRC 0x..., not the stream's 0x...".
std::string ReasonText(const SenderDrops& drops);

}  // namespace streaming::rtp
