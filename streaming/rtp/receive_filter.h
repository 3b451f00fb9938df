#pragma once
// Which received packets a stream takes. Anyone who can reach the client's UDP ports can send it
// packets, and a sender left over from an earlier session lands on the next one that reuses its
// ports: RTP and RTCP are taken only from the camera's address, RTP only of the medium's payload
// type and of one SSRC. Decisions only, so they can be table-tested: no I/O, no lock, no
// allocation once made (the session holds its sources lock around every call).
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
    // RTP of another payload type is dropped; none: any.
    std::optional<uint8_t> payloadType;
    // The stream's RTP comes from one SSRC: the announced one once its packets carry it, else the
    // first one seen. Off: every SSRC is taken.
    bool lockSsrc = false;
    std::optional<uint32_t> announcedSsrc;
    // Senders whose drops are counted one by one; beyond, counted together.
    size_t maxSenders = 8;
};

enum class DropReason : uint8_t { kNone, kAddress, kPayloadType, kSsrc };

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
    // The first drop of a sender in the table: this is where its reason is told, once.
    const SenderDrops* firstOfSender = nullptr;
    // The first drop of a sender beyond the table's bound.
    bool firstBeyondTable = false;
    // Taken, and the stream's SSRC moved to the announced one.
    bool switchedToAnnounced = false;
    bool Taken() const { return reason == DropReason::kNone; }
};

class ReceiveFilter {
public:
    explicit ReceiveFilter(const ReceiveFilterParams& params = {});
    // Forgets the SSRC and the counts.
    void Reset(const ReceiveFilterParams& params);

    Verdict CheckRtp(const RtpHeader& header, const std::optional<sockaddr_in>& sender);
    // RTCP by its sender only: cameras send reports and talk-back answers under SSRCs of their
    // own choosing.
    Verdict CheckRtcp(const std::optional<sockaddr_in>& sender);

    std::optional<uint32_t> StreamSsrc() const { return m_ssrc; }
    std::span<const SenderDrops> Drops() const { return m_drops; }
    // Packets of the senders beyond the table.
    uint64_t DropsBeyondTable() const { return m_beyondTable; }
    uint64_t DropCount() const;

private:
    bool FromCamera(const sockaddr_in& sender) const;
    Verdict Drop(const std::optional<sockaddr_in>& sender, uint32_t ssrc, DropReason reason,
                 uint32_t got, uint32_t wanted);

    ReceiveFilterParams m_params;
    std::optional<uint32_t> m_ssrc;
    std::vector<SenderDrops> m_drops;  // reserved up to maxSenders, never beyond
    uint64_t m_beyondTable = 0;
};

// "127.0.0.2:5004", or "SSRC 0x1234abcd" on a connection.
std::string SenderText(const DropSender& sender);
// "not the camera's address", "payload type 97, not the medium's 96",
// "SSRC 0x..., not the stream's 0x...".
std::string ReasonText(const SenderDrops& drops);

}  // namespace streaming::rtp
