#include "streaming/rtp/receive_filter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace streaming::rtp {

ReceiveFilter::ReceiveFilter(const ReceiveFilterParams& params) {
    Reset(params);
}

void ReceiveFilter::Reset(const ReceiveFilterParams& params) {
    m_params = params;
    m_ssrc.reset();
    m_drops.clear();
    m_drops.reserve(params.maxSenders);
    m_beyondTable = 0;
}

bool ReceiveFilter::FromCamera(const sockaddr_in& sender) const {
    const auto& camera = m_params.cameraAddress;
    const auto& named = m_params.namedSource;
    if (!camera && !named) {
        return true;
    }
    const in_addr_t address = sender.sin_addr.s_addr;
    return (camera && camera->s_addr == address) || (named && named->s_addr == address);
}

Verdict ReceiveFilter::CheckRtp(const RtpHeader& header, const std::optional<sockaddr_in>& sender) {
    if (sender && !FromCamera(*sender)) {
        return Drop(sender, header.ssrc, DropReason::kAddress, 0, 0);
    }
    if (m_params.payloadType && header.payloadType != *m_params.payloadType) {
        return Drop(sender, header.ssrc, DropReason::kPayloadType, header.payloadType,
                    *m_params.payloadType);
    }
    if (!m_params.lockSsrc || m_ssrc == header.ssrc) {
        return {};
    }
    if (!m_ssrc) {
        m_ssrc = header.ssrc;
        return {};
    }
    if (m_params.announcedSsrc == header.ssrc) {
        // The camera said it would send this one: whatever came first was not the stream.
        m_ssrc = header.ssrc;
        Verdict verdict;
        verdict.switchedToAnnounced = true;
        return verdict;
    }
    return Drop(sender, header.ssrc, DropReason::kSsrc, header.ssrc, *m_ssrc);
}

Verdict ReceiveFilter::CheckRtcp(const std::optional<sockaddr_in>& sender) {
    if (sender && !FromCamera(*sender)) {
        return Drop(sender, 0, DropReason::kAddress, 0, 0);
    }
    return {};
}

Verdict ReceiveFilter::Drop(const std::optional<sockaddr_in>& sender, uint32_t ssrc,
                            DropReason reason, uint32_t got, uint32_t wanted) {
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
    if (known != m_drops.end()) {
        ++known->count;
    } else if (m_drops.size() < m_params.maxSenders) {
        m_drops.push_back({who, reason, got, wanted, 1});
        verdict.firstOfSender = &m_drops.back();
    } else {
        // Forged senders must not grow the table.
        verdict.firstBeyondTable = m_beyondTable++ == 0;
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

std::string SenderText(const DropSender& sender) {
    char text[40];
    if (sender.connection) {
        std::snprintf(text, sizeof text, "SSRC 0x%08x", sender.ssrc);
        return text;
    }
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.address, address, sizeof address);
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
