/*
 * Decides for each incoming RTP or RTCP packet whether it belongs to the camera's stream, and
 * tallies refused packets by sender. An RTP packet must pass the address test, then the payload
 * type, then the SSRC lock when lockSsrc is set. The first SSRC is taken at once and a
 * surer-ranked one replaces it. A new SSRC from the stream's own sender waits as a candidate until
 * the old stream has ended and the candidate has run probationPackets numbers in a row. OnBye
 * marks the locked stream as ended, and Drop records every refusal in a table capped at
 * maxSenders.
 */
#include "streaming/rtp/receive_filter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace streaming::rtp {
namespace {

// How sure a lock is: the SSRC the camera announced; the camera's own address on its server
// port; another address on that port (a camera with several addresses, or anyone who bound the
// port); anything else the camera's address sent.
constexpr int kRankAny = 0;
constexpr int kRankOtherAddressOnServerPort = 1;
constexpr int kRankServerPort = 2;
constexpr int kRankAnnounced = 3;

}  // namespace

ReceiveFilter::ReceiveFilter(const ReceiveFilterParams& params) {
    Reset(params);
}

void ReceiveFilter::Reset(const ReceiveFilterParams& params) {
    m_params = params;
    m_params.probationPackets = std::max<uint32_t>(params.probationPackets, 1);
    m_ssrc.reset();
    m_rank = kRankAny;
    m_sender.reset();
    m_lastTakenMs = 0;
    m_lockedMs = 0;
    m_lastSequence = 0;
    m_saidBye = false;
    m_candidate.reset();
    m_drops.clear();
    // Reserved up to the cap, so push_back in Drop never reallocates and the firstOfSender pointer
    // it hands out stays valid until the next Reset.
    m_drops.reserve(params.maxSenders);
    m_beyondTable = 0;
    m_sinceTaken = 0;
    m_latest = SIZE_MAX;
}

bool ReceiveFilter::OnServerPort(const std::optional<sockaddr_in>& sender) const {
    if (!sender) {
        return false;
    }
    const uint16_t port = ntohs(sender->sin_port);
    return (m_params.serverRtpPort && *m_params.serverRtpPort == port) ||
           (m_params.serverRtcpPort && *m_params.serverRtcpPort == port);
}

bool ReceiveFilter::CameraAddress(const sockaddr_in& sender) const {
    const auto& camera = m_params.cameraAddress;
    const auto& named = m_params.namedSource;
    const in_addr_t address = sender.sin_addr.s_addr;
    // With neither address configured, every address counts as the camera's.
    return (!camera && !named) || (camera && camera->s_addr == address) ||
           (named && named->s_addr == address);
}

bool ReceiveFilter::AddressTaken(const sockaddr_in& sender, std::optional<uint32_t> ssrc) const {
    // Another address of a camera with several: what the SETUP reply named comes from it.
    return CameraAddress(sender) || OnServerPort(sender) ||
           (ssrc && m_params.announcedSsrc == ssrc);
}

int ReceiveFilter::Rank(const RtpHeader& header, const std::optional<sockaddr_in>& sender) const {
    if (m_params.announcedSsrc == header.ssrc) {
        return kRankAnnounced;
    }
    // Without a match on the announced SSRC, a packet off a connection always ranks kRankAny,
    // because OnServerPort is false when there is no sender.
    if (!OnServerPort(sender)) {
        return kRankAny;
    }
    return CameraAddress(*sender) ? kRankServerPort : kRankOtherAddressOnServerPort;
}

bool ReceiveFilter::OwnSender(const std::optional<sockaddr_in>& sender) const {
    if (!sender) {
        return true;  // a connection carries only what the camera sends
    }
    const in_addr_t address = sender->sin_addr.s_addr;
    const bool cameraAddress =
        (m_sender && m_sender->sin_addr.s_addr == address) ||
        (m_params.cameraAddress && m_params.cameraAddress->s_addr == address) ||
        (m_params.namedSource && m_params.namedSource->s_addr == address);
    const bool cameraPort =
        (m_sender && m_sender->sin_port == sender->sin_port) || OnServerPort(sender);
    // Both halves must match: the camera's configured address sending from a port that is neither
    // the locked one nor a server port is still refused.
    return cameraAddress && cameraPort;
}

void ReceiveFilter::Touch(const RtpHeader& header, uint64_t receivedMs) {
    m_lastTakenMs = receivedMs;
    m_lastSequence = header.sequenceNumber;
    m_saidBye = false;
    // Clearing m_sinceTaken makes LatestDrop report nothing until another RTP packet is dropped.
    m_sinceTaken = 0;
}

void ReceiveFilter::Lock(const RtpHeader& header, const std::optional<sockaddr_in>& sender,
                         int rank, uint64_t receivedMs) {
    m_ssrc = header.ssrc;
    m_rank = rank;
    m_sender = sender;
    m_candidate.reset();
    m_lockedMs = receivedMs;
    Touch(header, receivedMs);
}

uint64_t ReceiveFilter::SettledAtMs() const {
    if (!m_params.lockSsrc) {
        return 0;
    }
    if (!m_ssrc) {
        return UINT64_MAX;
    }
    const int surest = m_params.announcedSsrc   ? kRankAnnounced
                       : m_params.serverRtpPort ? kRankServerPort
                                                : kRankAny;
    // 0 means settled now and UINT64_MAX means not locked yet. With an announced SSRC, a lock at
    // kRankServerPort made at 1000 ms with settleMs 500 settles at 1500, while a lock at
    // kRankAnnounced is settled at once.
    return m_rank >= surest ? 0 : m_lockedMs + m_params.settleMs;
}

Verdict ReceiveFilter::CheckRtp(const RtpHeader& header, const std::optional<sockaddr_in>& sender,
                                uint64_t receivedMs) {
    if (sender && !AddressTaken(*sender, header.ssrc)) {
        return Drop(sender, header.ssrc, DropReason::kAddress, 0, 0, true);
    }
    // Checked before the SSRC, so a packet with the wrong payload type never starts or moves a
    // lock.
    if (m_params.payloadType && header.payloadType != *m_params.payloadType) {
        return Drop(sender, header.ssrc, DropReason::kPayloadType, header.payloadType,
                    *m_params.payloadType, true);
    }
    Verdict verdict;
    if (!m_params.lockSsrc) {
        m_sinceTaken = 0;
        return verdict;
    }
    if (m_ssrc == header.ssrc) {
        Touch(header, receivedMs);
        return verdict;
    }
    const int rank = Rank(header, sender);
    // With no lock yet, or from a surer source, the SSRC is taken at once and skips probation.
    if (!m_ssrc || rank > m_rank) {
        // The camera said it would send this one, or sends it from its server port: whatever
        // came first was not the stream.
        if (m_ssrc) {
            verdict.move = SsrcMove::kOutranked;
            verdict.previousSsrc = *m_ssrc;
        }
        Lock(header, sender, rank, receivedMs);
        return verdict;
    }
    // A new SSRC of lower or equal rank from anyone but the locked sender is refused outright.
    if (!OwnSender(sender)) {
        return Drop(sender, header.ssrc, DropReason::kSsrc, header.ssrc, *m_ssrc, true);
    }
    // The camera's own sender under a new SSRC: a restart, or a change of its numbering. One
    // stream at a time, so it waits until the stream's own has ended.
    if (!m_candidate || m_candidate->ssrc != header.ssrc) {
        // The last field, carriesOn, is set only from the candidate's first packet: it holds when
        // that number follows the last taken one with wrap-around, such as last taken 65535 and
        // first candidate 0.
        m_candidate = Candidate{header.ssrc, header.sequenceNumber, 1,
                                header.sequenceNumber == static_cast<uint16_t>(m_lastSequence + 1)};
    } else if (header.sequenceNumber == static_cast<uint16_t>(m_candidate->lastSequence + 1)) {
        m_candidate->lastSequence = header.sequenceNumber;
        ++m_candidate->inSequence;
    } else {
        m_candidate->lastSequence = header.sequenceNumber;
        m_candidate->inSequence = 1;
    }
    const bool ended =
        m_saidBye || m_candidate->carriesOn || receivedMs >= m_lastTakenMs + m_params.lapseMs;
    if (ended && m_candidate->inSequence >= m_params.probationPackets) {
        verdict.move = SsrcMove::kFollowed;
        verdict.previousSsrc = *m_ssrc;
        // The camera's successor is as sure as the stream it follows: a late packet of the
        // announced SSRC must not take the stream back and throw the successor's away.
        Lock(header, sender, std::max(rank, m_rank), receivedMs);
        return verdict;
    }
    // A held packet is neither taken nor counted as a drop; the caller can give it up through
    // DropHeld.
    verdict.held = true;
    return verdict;
}

Verdict ReceiveFilter::CheckRtcp(const std::optional<sockaddr_in>& sender,
                                 std::optional<uint32_t> reporter) {
    if (sender && !AddressTaken(*sender, reporter)) {
        return Drop(sender, reporter.value_or(0), DropReason::kAddress, 0, 0, false);
    }
    return {};
}

bool ReceiveFilter::OnBye(uint32_t ssrc) {
    if (!m_ssrc || *m_ssrc != ssrc) {
        return false;
    }
    // Only a BYE for the locked SSRC counts, and Touch clears it again with the next taken packet.
    m_saidBye = true;
    return true;
}

void ReceiveFilter::DropHeld(const RtpHeader& header, const std::optional<sockaddr_in>& sender) {
    Drop(sender, header.ssrc, DropReason::kSsrc, header.ssrc, m_ssrc.value_or(0), true);
}

Verdict ReceiveFilter::Drop(const std::optional<sockaddr_in>& sender, uint32_t ssrc,
                            DropReason reason, uint32_t got, uint32_t wanted, bool rtp) {
    DropSender who;
    if (sender) {
        who.address = sender->sin_addr;
        who.port = ntohs(sender->sin_port);
    } else {
        who.connection = true;
        who.ssrc = ssrc;
    }
    Verdict verdict;
    verdict.reason = reason;
    auto known = std::find_if(m_drops.begin(), m_drops.end(),
                              [&](const SenderDrops& drops) { return drops.sender == who; });
    size_t index = SIZE_MAX;
    if (known != m_drops.end()) {
        ++known->count;
        index = static_cast<size_t>(known - m_drops.begin());
    } else if (m_drops.size() < m_params.maxSenders) {
        // The reason and values are kept from a sender's first drop only; later drops just add to
        // its count.
        m_drops.push_back({who, reason, got, wanted, 1});
        verdict.firstOfSender = &m_drops.back();
        index = m_drops.size() - 1;
    } else {
        // Forged senders must not grow the table.
        verdict.firstBeyondTable = m_beyondTable++ == 0;
    }
    if (rtp) {
        ++m_sinceTaken;
        // index stays SIZE_MAX for a sender beyond the table, so LatestDrop then returns null;
        // RTCP drops leave both fields alone.
        m_latest = index;
    }
    return verdict;
}

uint64_t ReceiveFilter::DropCount() const {
    uint64_t total = m_beyondTable;
    for (const SenderDrops& drops : m_drops) {
        total += drops.count;
    }
    return total;
}

const SenderDrops* ReceiveFilter::LatestDrop() const {
    // Null once a packet has been taken since the last RTP drop, or when that drop found no row.
    return m_sinceTaken != 0 && m_latest < m_drops.size() ? &m_drops[m_latest] : nullptr;
}

std::string SenderText(const DropSender& sender) {
    char text[40];
    if (sender.connection) {
        std::snprintf(text, sizeof text, "SSRC 0x%08x", sender.ssrc);
        return text;
    }
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.address, address, sizeof address);
    // A dotted IPv4 address and its port; 40 bytes holds the longest such text.
    std::snprintf(text, sizeof text, "%s:%u", address, unsigned{sender.port});
    return text;
}

std::string ReasonText(const SenderDrops& drops) {
    char text[64];
    switch (drops.reason) {
        case DropReason::kAddress:
            return "not the camera's address";
        case DropReason::kPayloadType:
            std::snprintf(text, sizeof text, "payload type %u, not the medium's %u", drops.got,
                          drops.wanted);
            return text;
        case DropReason::kSsrc:
            std::snprintf(text, sizeof text, "SSRC 0x%08x, not the stream's 0x%08x", drops.got,
                          drops.wanted);
            return text;
        case DropReason::kNone:
            break;
    }
    return "taken";
}

}  // namespace streaming::rtp
