#pragma once
// The described stream: session-level SDP values and one subsession per "m=" section, in order.
#include <memory>
#include <string_view>
#include <vector>

#include "streaming/media/media_subsession.h"
#include "streaming/sdp/sdp_description.h"

namespace streaming {

class CMediaSession {
public:
    // Medium indexes of FindMedium: the first "video", "audio" or "application" section.
    static constexpr int kVideo = 0;
    static constexpr int kAudio = 1;
    static constexpr int kMetadata = 2;

    CMediaSession() = default;
    CMediaSession(const CMediaSession&) = delete;
    CMediaSession& operator=(const CMediaSession&) = delete;

    // Reads a description; false when the parse stopped early (what was read stays).
    bool Parse(std::string_view text, const SdpParseOptions& options = {});

    CMediaSubSession* FindMedium(int index) const;

    uint32_t TwoWayMode() const { return m_description.twoWayMode; }
    const SdpDescription& Description() const { return m_description; }
    const std::vector<std::unique_ptr<CMediaSubSession>>& SubSessions() const {
        return m_subsessions;
    }

private:
    SdpDescription m_description;  // session-level values; its media moved into m_subsessions
    std::vector<std::unique_ptr<CMediaSubSession>> m_subsessions;
};

}  // namespace streaming
