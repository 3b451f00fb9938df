#include "streaming/transport/rtp_sessions.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/trace/notepad_trace.h"
#include "streaming/rtp/udp_transmitter.h"
#include "streaming/transport/rtp_tcp_transmitter.h"

namespace streaming {
namespace {

// Own-TCP media connect one past the server's RTCP port: RTP to server_port+1, RTCP to +2.
constexpr uint16_t kOwnTcpPortOffset = 1;

int ReportError(int code) {
    if (code < 0) {
        char text[300];
        std::snprintf(text, sizeof text, "Error %d: %s\n", code, rtp::ErrorString(code).c_str());
        platform::NotepadTrace("ReportError %s\r\n", text);
    }
    return code;
}

// The medium's session could not be made: why, for the error the session records.
int MediaFailure(Error* failure, const CMediaSubSession& medium, const std::string& reason,
                 int sysError = 0) {
    if (failure != nullptr) {
        *failure = Error::Make(Service::kRtsp, Step::kMediaSession, Cause::kFailed, sysError,
                               medium.Sdp().mediumName + ": " + reason);
    }
    return 0;
}

// The RTP layer's result: 0 (and failure set) when it is an error.
int Started(int code, Error* failure, const CMediaSubSession& medium) {
    if (ReportError(code) < 0) {
        return MediaFailure(failure, medium, rtp::ErrorString(code));
    }
    return 1;
}

std::optional<in_addr> DottedAddress(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

sockaddr_in Destination(in_addr host, uint16_t port) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = host;
    destination.sin_port = htons(port);
    return destination;
}

std::unique_ptr<rtp::UdpTransmitter> OpenUdp(uint16_t portBase, const MediaContext& context,
                                             Error* failure, const CMediaSubSession& medium) {
    rtp::UdpTransmitterParams params;
    params.portBase = portBase;
    // Several viewers on one machine may receive the same group.
    params.shareAddress = context.mode == TRANSPORT_MULTICAST;
    params.clock = context.rtpParams.clock;
    params.reserved = context.udpPorts;
    auto udp = std::make_unique<rtp::UdpTransmitter>();
    if (int rc = udp->Open(params); rc < 0) {
        ReportError(rc);
        platform::NotepadTrace("ReportError UDP port %u: %s\r\n", portBase,
                               std::strerror(udp->LastErrno()));
        MediaFailure(failure, medium, "UDP port " + std::to_string(portBase), udp->LastErrno());
        return nullptr;
    }
    return udp;
}

// A stream takes packets from its camera only, as the SETUP reply describes it, of its medium's
// payload type and of one SSRC at a time: whoever else reaches the client's ports must not get
// into its frames.
rtp::ReceiveFilterParams ReceiveRule(const CMediaSubSession& medium, const MediaContext& context) {
    rtp::ReceiveFilterParams rule = context.rtpParams.receive;
    rule.payloadType = medium.Sdp().payloadType;
    rule.lockSsrc = true;
    rule.announcedSsrc = medium.AnnouncedSsrc();
    if (!medium.NamedSource().empty()) {
        rule.namedSource = DottedAddress(medium.NamedSource());
        if (!rule.namedSource) {
            platform::NotepadTrace("%s: source '%s' is not dotted IPv4, not used\r\n",
                                   medium.Sdp().mediumName.c_str(), medium.NamedSource().c_str());
        }
    }
    // Any member of a group may send to it unless the camera named its source.
    if (context.mode != TRANSPORT_MULTICAST) {
        rule.cameraAddress = DottedAddress(context.hostAddress);
    }
    // A server with several addresses sends from the ports it named, whichever address the
    // client reached.
    if (context.mode == TRANSPORT_UDP && medium.ServerRtpPort() != 0) {
        rule.serverRtpPort = medium.ServerRtpPort();
        rule.serverRtcpPort = medium.ServerRtcpPort();
    }
    return rule;
}

int StartMedium(CMediaSubSession& medium, const MediaContext& shared, InterleavedSink* sink,
                std::vector<RTPOverRTSPTransmitter*>& interleavedTransmitters,
                const RtpTransportTimings& timings, Error* failure) {
    MediaContext context = shared;
    context.rtpParams.receive = ReceiveRule(medium, shared);
    if (context.mode == TRANSPORT_MULTICAST) {
        auto group = DottedAddress(medium.GroupAddress());
        if (!group) {
            platform::NotepadTrace("ReportError group address '%s' is not dotted IPv4\r\n",
                                   medium.GroupAddress().c_str());
            return MediaFailure(failure, medium, "group address is not dotted IPv4");
        }
        auto udp = OpenUdp(medium.ServerRtpPort(), context, failure, medium);
        if (!udp) {
            return 0;
        }
        rtp::UdpTransmitter* transmitter = udp.get();
        if (!Started(medium.StartRtp(context, std::move(udp)), failure, medium)) {
            return 0;
        }
        if (!transmitter->JoinMulticastGroup(*group)) {
            transmitter->LeaveMulticastGroup(*group);
            platform::NotepadTrace("ReportError joining %s\r\n", medium.GroupAddress().c_str());
            return MediaFailure(failure, medium, "joining group " + medium.GroupAddress());
        }
        return 1;
    }

    auto host = DottedAddress(context.hostAddress);
    if (!host) {
        platform::NotepadTrace("ReportError camera address '%s' is not dotted IPv4\r\n",
                               context.hostAddress.c_str());
        return MediaFailure(failure, medium, "camera address is not dotted IPv4");
    }
    if (context.mode == TRANSPORT_UDP) {
        if (medium.ClientPort() == 0) {
            // never an ephemeral port the camera was not told about
            return MediaFailure(failure, medium, "no client port");
        }
        auto udp = OpenUdp(medium.ClientPort(), context, failure, medium);
        if (!udp) {
            return 0;
        }
        // A camera that named no server port is not sent reports: it would get them on port 1.
        if (medium.ServerRtpPort() != 0) {
            udp->AddDestination(Destination(*host, medium.ServerRtpPort()));
        }
        return Started(medium.StartRtp(context, std::move(udp)), failure, medium);
    }
    if (IsInterleavedMode(context.mode)) {
        if (sink == nullptr) {
            return MediaFailure(failure, medium, "no interleaved sink");
        }
        auto interleaved = std::make_unique<RTPOverRTSPTransmitter>(
            *sink, medium.RtpChannel(), medium.RtcpChannel(), timings.interleaved);
        RTPOverRTSPTransmitter* transmitter = interleaved.get();
        // The reader that splits the connection runs the rounds too: a packet goes from the
        // socket to the host's frame on one thread, without a hand-over per packet.
        MediaContext readerDriven = context;
        readerDriven.rtpParams.usePollThread = false;
        transmitter->SetReaderDriven();
        if (!Started(medium.StartRtp(readerDriven, std::move(interleaved)), failure, medium)) {
            return 0;
        }
        medium.SetOwnTransmitter(transmitter);
        interleavedTransmitters.push_back(transmitter);
        return 1;
    }
    auto tcp = std::make_unique<RTPTCPv4Transmitter>();
    RTPTCPv4Transmitter::Params params;
    params.server = *host;
    params.serverPort = static_cast<uint16_t>(medium.ServerRtpPort() + kOwnTcpPortOffset);
    params.connectTimeoutMs = timings.tcpConnectMs;
    if (auto open = tcp->Open(params)) {
        const std::string what =
            context.hostAddress + ":" + std::to_string(open->port) + " (" + open->reason + ")";
        platform::NotepadTrace("RTP over TCP connect to %s failed\r\n", what.c_str());
        if (failure != nullptr) {
            *failure =
                Error::Make(Service::kRtsp, Step::kMediaConnect, Cause::kFailed, 0, open->reason)
                    .At(context.hostAddress, open->port);
        }
        return 0;
    }
    tcp->AddDestination(Destination(*host, medium.ServerRtpPort()));
    return Started(medium.StartRtp(context, std::move(tcp)), failure, medium);
}

}  // namespace

int CreateRtpSession(CMediaSession& media, const MediaContext& context, InterleavedSink* sink,
                     std::vector<RTPOverRTSPTransmitter*>& interleaved,
                     const RtpTransportTimings& timings, Error* failure) {
    for (const auto& medium : media.SubSessions()) {
        // Media not wanted, or refused at SETUP, have nothing to receive.
        if (medium && medium->IsSetUp() &&
            !StartMedium(*medium, context, sink, interleaved, timings, failure)) {
            return 0;
        }
    }
    return 1;
}

int CloseRtpSessions(CMediaSession& media, uint32_t mode) {
    for (const auto& medium : media.SubSessions()) {
        if (!medium) {
            continue;
        }
        if (mode == TRANSPORT_MULTICAST && medium->Rtp() != nullptr) {
            if (auto group = DottedAddress(medium->GroupAddress())) {
                if (auto* transmitter = medium->Rtp()->GetTransmitter()) {
                    transmitter->LeaveMulticastGroup(*group);
                }
            }
        }
        medium->StopRtp();
    }
    return 1;
}

}  // namespace streaming
