#pragma once
// One medium of a described stream and the RTP session that receives it: what its SDP section
// says, what its SETUP reply settled, and the poll-thread work of counting, rebuilding and
// delivering its frames.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "streaming/common/records.h"
#include "streaming/media/depacketizer.h"
#include "streaming/media/fourcc.h"
#include "streaming/media/frame_assembler.h"
#include "streaming/rtp/rtp_session.h"
#include "streaming/rtp/udp_port_reservation.h"
#include "streaming/sdp/sdp_description.h"

namespace streaming {

// What the owning RTSP session hands its media when it makes their RTP sessions.
struct MediaContext {
    uint32_t mode = TRANSPORT_TCP;
    std::string hostAddress;  // the camera, dotted IPv4
    FrameTarget video;
    FrameTarget audio;
    FrameTarget metadata;
    cb_struct callback{};
    uint32_t twoWayMode = 0;       // the description's "ba:" value, reported with talk-back replies
    rtp::SessionParams rtpParams;  // tests shorten the RTCP interval
    // How the library tags each medium; null: Tolvane's rule.
    std::optional<TagChoice> (*tagRule)(const SdpMedium& medium) = nullptr;
    // Wall-clock microseconds since 1970 for talk-back timestamps; null: the system clock.
    std::function<uint64_t()> wallMicros;
    // The UDP client ports the session holds bound until each medium's transmitter adopts them.
    rtp::UdpPortReservation* udpPorts = nullptr;
};

class CMediaSubSession : private rtp::SessionListener {
public:
    explicit CMediaSubSession(SdpMedium sdp);
    ~CMediaSubSession() override;
    CMediaSubSession(const CMediaSubSession&) = delete;
    CMediaSubSession& operator=(const CMediaSubSession&) = delete;

    const SdpMedium& Sdp() const { return m_sdp; }

    // From the SETUP reply.
    void SetTransport(uint8_t rtpChannel, uint8_t rtcpChannel, uint16_t clientPort,
                      uint16_t serverPort);
    void SetKeepAliveSeconds(int seconds) { m_keepAliveSeconds = seconds; }
    // SETUP succeeded: only such media get an RTP session.
    void MarkSetUp() { m_setUp = true; }
    bool IsSetUp() const { return m_setUp; }
    void SetGroupAddress(std::string address) { m_groupAddress = std::move(address); }
    // The sender the SETUP reply named (its source=; empty: none) and the SSRC it announced.
    void SetAnnouncedSender(std::string source, std::optional<uint32_t> ssrc) {
        m_namedSource = std::move(source);
        m_announcedSsrc = ssrc;
    }

    uint8_t RtpChannel() const { return m_rtpChannel; }
    uint8_t RtcpChannel() const { return m_rtcpChannel; }
    uint16_t ClientPort() const { return m_clientPort; }
    uint16_t ServerRtpPort() const { return m_serverRtpPort; }
    uint16_t ServerRtcpPort() const { return m_serverRtcpPort; }
    int KeepAliveSeconds() const { return m_keepAliveSeconds; }
    const std::string& GroupAddress() const { return m_groupAddress; }
    const std::string& NamedSource() const { return m_namedSource; }
    std::optional<uint32_t> AnnouncedSsrc() const { return m_announcedSsrc; }

    // Makes the RTP session over transmitter and starts its poll thread; an RtpError code.
    int StartRtp(const MediaContext& context, std::unique_ptr<rtp::Transmitter> transmitter);
    // Stops the poll thread (no BYE); no frame is delivered after it returns.
    void StopRtp();
    rtp::RtpSession* Rtp() { return m_rtp.get(); }
    // The transmitter the connection's reader feeds (owned by the RTP session); null once the
    // session stops.
    rtp::Transmitter* OwnTransmitter() const { return m_ownTransmitter; }
    void SetOwnTransmitter(rtp::Transmitter* transmitter) { m_ownTransmitter = transmitter; }

    // Fixed at the first poll step.
    // Read from any thread while the poll thread settles them.
    uint32_t FourCC() const { return m_fourcc.load(); }
    uint32_t FrameThreshold() const { return m_threshold.load(); }
    std::vector<uint8_t> CodecHeader() const;

    // Talk-back on an audio medium: asks the camera for (on) or releases its back channel with
    // an RTCP APP "ICVA" packet; the camera's answer comes as notice {2, mode, SSRC, status}.
    void SendTalkbackSwitch(bool on);
    // Sends one encoded audio frame in packets of at most 1,444 bytes, the last with the
    // marker, all stamped with one timestamp that follows the wall clock. 0 without a session.
    // AAL2-packed G.726 is taken in the plain packing, as it is delivered, and sent in AAL2's.
    int SendTalkbackAudio(std::span<const uint8_t> data);
    // The talk-back timestamp now: a random start value, then rate x elapsed wall time.
    uint32_t TalkbackTimestamp();

    // Steady-clock ms of the last RTP packet stored, 0 before the first; any thread.
    uint64_t LastPacketMs() const { return m_lastPacketMs.load(std::memory_order_relaxed); }

    // The step the poll thread runs; public so tests can drive a session without one.
    void PollStep() { OnPollThreadStep(); }

private:
    void OnRtpPacket(const rtp::RtpPacket& packet) override;
    void OnPacketsDropped(const rtp::DroppedRun& run) override;
    void OnSenderBye(uint32_t ssrc) override;
    void OnPollThreadStep() override;
    uint64_t NextStepDueMs() override { return m_holdEndsMs; }
    void OnAppPacket(uint8_t subtype, uint32_t ssrc, const std::array<char, 4>& name,
                     std::span<const uint8_t> data) override;

    void FirstStep();
    // Takes one ready frame's packets off the first source with data and delivers what they
    // make; false when no frame was ready. A ready frame that came whole and in order goes at
    // once; one after a gap waits for reordering while fewer than the threshold are ready, up to
    // the hold's end (now: the session's clock), unless flush.
    bool TakeFrame(uint64_t now, bool flush);
    // With the session's data access held: the oldest queued frame follows the last one taken
    // from the same sender with nothing missing, and its end is known.
    bool FrontWhole(uint64_t now);
    FrameTarget TargetOfMedium() const;

    SdpMedium m_sdp;
    uint8_t m_rtpChannel = 255;
    uint8_t m_rtcpChannel = 255;
    uint16_t m_clientPort = 0;
    uint16_t m_serverRtpPort = 0;
    uint16_t m_serverRtcpPort = 0;
    int m_keepAliveSeconds = 0;
    bool m_setUp = false;
    std::string m_groupAddress;
    std::string m_namedSource;
    std::optional<uint32_t> m_announcedSsrc;

    MediaContext m_context;
    std::unique_ptr<rtp::RtpSession> m_rtp;
    rtp::Transmitter* m_ownTransmitter = nullptr;

    // Poll-thread state.
    bool m_firstStepDone = false;
    std::atomic<uint32_t> m_fourcc{0};
    std::atomic<uint32_t> m_threshold{1};
    mutable std::mutex m_codecHeaderMutex;
    std::vector<uint8_t> m_codecHeader;
    std::atomic<uint32_t> m_framesReady{0};
    // Set by the sender's BYE (under the sources lock), taken by the next step: every ready
    // frame goes out, none waits for packets that will not come.
    std::atomic<bool> m_senderEnded{false};
    // When the oldest ready frame's hold ends; 0: none waits.
    uint64_t m_holdEndsMs = 0;
    std::atomic<uint64_t> m_lastPacketMs{0};
    std::unique_ptr<Depacketizer> m_depacketizer;
    FrameAssembler m_assembler;
    bool m_takesFrames = false;  // a video tag without a depacketiser keeps its packets queued
    // One frame's packets, off the session's queue and not yet assembled, each with what was
    // queued after it when it was taken.
    struct TakenPacket {
        rtp::RtpPacket packet;
        std::optional<PacketMark> next;
    };
    std::vector<TakenPacket> m_taken;
    // The SSRC of the last frame taken: a frame of another starts a new stream.
    std::optional<uint32_t> m_lastFrameSsrc;

    std::mutex m_talkbackMutex;
    uint32_t m_talkbackBase = 0;
    bool m_talkbackPrimed = true;
};

}  // namespace streaming
