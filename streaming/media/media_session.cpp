#include "streaming/media/media_session.h"

namespace streaming {

bool CMediaSession::Parse(std::string_view text, const SdpParseOptions& options) {
    bool complete = ParseSdp(text, m_description, options);
    for (SdpMedium& medium : m_description.media) {
        m_subsessions.push_back(std::make_unique<CMediaSubSession>(std::move(medium)));
    }
    m_description.media.clear();
    return complete;
}

CMediaSubSession* CMediaSession::FindMedium(int index) const {
    static constexpr std::string_view kNames[] = {"video", "audio", "application"};
    if (index < 0 || index > 2) {
        return nullptr;
    }
    for (const auto& subsession : m_subsessions) {
        if (subsession->Sdp().mediumName == kNames[index]) {
            return subsession.get();
        }
    }
    return nullptr;
}

}  // namespace streaming
