#pragma once
// Making and ending the RTP sessions of every medium of a described stream, by transport.
#include <string>
#include <vector>

#include "streaming/common/error.h"
#include "streaming/media/media_session.h"

#include "streaming/media/media_subsession.h"
#include "streaming/transport/rtp_over_rtsp_transmitter.h"

namespace streaming {

struct RtpTransportTimings {
    InterleavedTimings interleaved;
    int tcpConnectMs = 5000;  // own-TCP connections to the camera
};

// 1 when every medium's session was made; 0 at the first failure (earlier ones stay).
// sink carries the interleaved modes' frames; interleaved gains each interleaved medium's
// transmitter (owned by the medium's RTP session, which also names it as its OwnTransmitter).
// failure, when given, gets the error where a connection to the camera failed (the own-TCP
// transport's, with host and port).
int CreateRtpSession(CMediaSession& media, const MediaContext& context, InterleavedSink* sink,
                     std::vector<RTPOverRTSPTransmitter*>& interleaved,
                     const RtpTransportTimings& timings = {}, Error* failure = nullptr);
// Leaves multicast groups, stops every medium's session without BYE.
int CloseRtpSessions(CMediaSession& media, uint32_t mode);

}  // namespace streaming
