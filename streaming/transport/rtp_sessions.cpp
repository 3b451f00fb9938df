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

std::unique_ptr<rtp::UdpTransmitter> OpenUdp(uint16_t portBase, const MediaContext& context) {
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
        return nullptr;
    }
    return udp;
}

int StartMedium(CMediaSubSession& medium, const MediaContext& context, InterleavedSink* sink,
                std::vector<RTPOverRTSPTransmitter*>& interleavedTransmitters,
                const RtpTransportTimings& timings, Error* failure) {
    if (context.mode == TRANSPORT_MULTICAST) {
        auto group = DottedAddress(medium.GroupAddress());
        if (!group) {
            platform::NotepadTrace("ReportError group address '%s' is not dotted IPv4\r\n",
                                   medium.GroupAddress().c_str());
            return 0;
        }
        auto udp = OpenUdp(medium.ServerRtpPort(), context);
        if (!udp) {
            return 0;
        }
        rtp::UdpTransmitter* transmitter = udp.get();
        if (ReportError(medium.StartRtp(context, std::move(udp))) < 0) {
            return 0;
        }
        if (!transmitter->JoinMulticastGroup(*group)) {
            transmitter->LeaveMulticastGroup(*group);
            platform::NotepadTrace("ReportError joining %s\r\n", medium.GroupAddress().c_str());
            return 0;
        }
        return 1;
    }

    auto host = DottedAddress(context.hostAddress);
    if (!host) {
        platform::NotepadTrace("ReportError camera address '%s' is not dotted IPv4\r\n",
                               context.hostAddress.c_str());
        return 0;
    }
    if (context.mode == TRANSPORT_UDP) {
        if (medium.ClientPort() == 0) {
            return 0;  // never an ephemeral port the camera was not told about
        }
        auto udp = OpenUdp(medium.ClientPort(), context);
        if (!udp) {
            return 0;
        }
        udp->AddDestination(Destination(*host, medium.ServerRtpPort()));
        return ReportError(medium.StartRtp(context, std::move(udp))) < 0 ? 0 : 1;
    }
    if (IsInterleavedMode(context.mode)) {
        if (sink == nullptr) {
            return 0;
        }
        auto interleaved = std::make_unique<RTPOverRTSPTransmitter>(
            *sink, medium.RtpChannel(), medium.RtcpChannel(), timings.interleaved);
        RTPOverRTSPTransmitter* transmitter = interleaved.get();
        // The reader that splits the connection runs the rounds too: a packet goes from the
        // socket to the host's frame on one thread, without a hand-over per packet.
        MediaContext readerDriven = context;
        readerDriven.rtpParams.usePollThread = false;
        transmitter->SetReaderDriven();
        if (ReportError(medium.StartRtp(readerDriven, std::move(interleaved))) < 0) {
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
    return ReportError(medium.StartRtp(context, std::move(tcp))) < 0 ? 0 : 1;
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
