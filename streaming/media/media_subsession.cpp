#include "streaming/media/media_subsession.h"

#include <sys/time.h>

#include <cstring>

#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/common/crypto.h"
#include "streaming/common/random.h"
#include "streaming/media/codec_table.h"
#include "streaming/media/fourcc.h"
#include "streaming/media/g726_packing.h"

namespace streaming {
CMediaSubSession::CMediaSubSession(SdpMedium sdp)
    : m_sdp(std::move(sdp)), m_talkbackBase(RandomWord()) {}

CMediaSubSession::~CMediaSubSession() {
    StopRtp();
}

void CMediaSubSession::SetTransport(uint8_t rtpChannel, uint8_t rtcpChannel, uint16_t clientPort,
                                    uint16_t serverPort) {
    m_rtpChannel = rtpChannel;
    m_rtcpChannel = rtcpChannel;
    m_clientPort = clientPort;
    m_serverRtpPort = serverPort;
    m_serverRtcpPort = static_cast<uint16_t>(serverPort + 1);
}

int CMediaSubSession::StartRtp(const MediaContext& context,
                               std::unique_ptr<rtp::Transmitter> transmitter) {
    StopRtp();
    m_context = context;
    m_firstStepDone = false;
    m_framesReady = 0;
    m_lastPacketMs = 0;
    m_lastFrameSsrc.reset();
    m_takesFrames = false;
    m_assembler.Reset(m_sdp.mediumName == "video"         ? FrameMedium::kVideo
                      : m_sdp.mediumName == "audio"       ? FrameMedium::kAudio
                      : m_sdp.mediumName == "application" ? FrameMedium::kMetadata
                                                          : FrameMedium::kOther);
    m_rtp = std::make_unique<rtp::RtpSession>();
    m_rtp->SetClockRate(m_sdp.clockRate);
    // Audio frames are one packet each; every other medium's frame is bounded by the largest
    // the library delivers, so a sender that never ends one cannot make the queue hold it.
    m_rtp->SetFrameLimit(m_sdp.mediumName == "audio" ? 0 : kVideoFrameLimit);
    int rc = m_rtp->Create(context.rtpParams, std::move(transmitter), this);
    if (rc < 0) {
        m_rtp.reset();
    }
    return rc;
}

void CMediaSubSession::StopRtp() {
    m_ownTransmitter = nullptr;
    if (m_rtp) {
        m_rtp->Destroy();
        m_rtp.reset();
    }
}

std::vector<uint8_t> CMediaSubSession::CodecHeader() const {
    std::lock_guard lock(m_codecHeaderMutex);
    return m_codecHeader;
}

void CMediaSubSession::OnRtpPacket(const rtp::RtpPacket& packet) {
    // The arrival time is the steady clock's unless the session runs on a clock of its own.
    const uint64_t arrived = m_context.rtpParams.clock == nullptr
                                 ? packet.ReceiveTimeMs()
                                 : platform::SteadyClock::Instance().NowMs();
    m_lastPacketMs.store(arrived, std::memory_order_relaxed);
    const int change = m_assembler.OnArrival(MarkOf(packet));
    for (int i = 0; i < change; ++i) {
        uint32_t count = ++m_framesReady;
        if (count >= 30 && count % 10 == 0 && m_sdp.mediumName == "video") {
            platform::NotepadTrace(" marker cnt = %u\r\n", count);
        }
    }
    if (change < 0 && m_framesReady > 0) {
        --m_framesReady;
    }
}

void CMediaSubSession::OnSenderBye(uint32_t) {
    m_senderEnded = true;
}

void CMediaSubSession::OnPacketsDropped(const rtp::DroppedRun& run) {
    for (int change = m_assembler.OnDropped(run); change < 0 && m_framesReady > 0; ++change) {
        --m_framesReady;
    }
}

void CMediaSubSession::FirstStep() {
    m_firstStepDone = true;
    const TagRule rule = m_context.tagRule != nullptr ? m_context.tagRule : &TolvaneTagRule;
    const TagChoice tag = rule(m_sdp).value_or(TagChoice{});
    const CodecHandler* codec = FindCodec(tag.fourcc);
    const bool interleaved = IsInterleavedMode(m_context.mode);
    if (interleaved || m_sdp.mediumName != "video") {
        m_threshold = 1;
    } else {
        m_threshold = codec != nullptr ? codec->udpFramesHeld : 15;
    }
    std::vector<uint8_t> codecHeader;
    m_depacketizer.reset();
    if (codec != nullptr && codec->make != nullptr) {
        m_depacketizer = codec->make(m_sdp, tag, codecHeader);
    }
    {
        std::lock_guard lock(m_codecHeaderMutex);
        m_codecHeader = std::move(codecHeader);
    }
    switch (ClassifyFourCC(tag.fourcc)) {
        case kClassAudio:
            m_assembler.SetCodec(m_depacketizer.get(), TargetOfMedium(), kAudioFrameLimit);
            m_takesFrames = true;
            break;
        case kClassVideo:
            m_assembler.SetCodec(m_depacketizer.get(), TargetOfMedium(), kVideoFrameLimit);
            m_takesFrames = m_depacketizer != nullptr;
            break;
        case kClassMetadata:
            m_assembler.SetCodec(m_depacketizer.get(), TargetOfMedium(), kVideoFrameLimit);
            m_takesFrames = true;
            break;
        default:
            m_assembler.SetCodec(nullptr, {}, 0);  // drained
            m_takesFrames = true;
            break;
    }
    m_fourcc = tag.fourcc;  // last: who sees the tag sees the rest
}

FrameTarget CMediaSubSession::TargetOfMedium() const {
    if (m_sdp.mediumName == "video") {
        return m_context.video;
    }
    if (m_sdp.mediumName == "audio") {
        return m_context.audio;
    }
    return m_context.metadata;
}

void CMediaSubSession::OnPollThreadStep() {
    if (!m_firstStepDone) {
        FirstStep();
    }
    const platform::Clock& clock = m_context.rtpParams.clock != nullptr
                                       ? *m_context.rtpParams.clock
                                       : platform::SteadyClock::Instance();
    const uint64_t now = clock.NowMs();
    const bool flush = m_senderEnded.exchange(false);
    m_holdEndsMs = 0;
    // Every frame that is ready goes out this round: packets arrive in bursts of several
    // frames, and one frame a round would leave a backlog that never drains.
    while (TakeFrame(now, flush)) {
    }
}

bool CMediaSubSession::FrontWhole(uint64_t now) {
    // The stream's first frame, and every frame of a sender not yet taken as the camera's, may
    // still have packets on the way that no numbering announces.
    const rtp::RtpPacket* front = m_rtp->PeekNextPacket();
    if (front == nullptr || m_lastFrameSsrc != front->Ssrc() || now < m_rtp->StreamSettledAtMs()) {
        return false;
    }
    return m_assembler.FrontWhole([this](size_t ahead) -> std::optional<PacketMark> {
        const rtp::RtpPacket* packet = m_rtp->PeekNextPacket(ahead);
        if (packet == nullptr) {
            return std::nullopt;
        }
        return MarkOf(*packet);
    });
}

bool CMediaSubSession::TakeFrame(uint64_t now, bool flush) {
    if (!m_takesFrames || m_framesReady == 0 || !m_rtp) {
        return false;
    }
    const bool windowFull = flush || m_framesReady >= m_threshold;
    // The lock covers taking the frame's packets off the queue; assembling them does not
    // need it.
    m_taken.clear();
    {
        auto lock = m_rtp->BeginDataAccess();
        if (!m_rtp->GotoFirstSourceWithData()) {
            // Nothing queued is nothing ready (a frame's packets may have been lost).
            m_framesReady = 0;
            return false;
        }
        if (!windowFull && !FrontWhole(now)) {
            // A slow camera fills no window: a frame after a gap waits a bounded time for its
            // late packets, then goes with what came. While the stream's sender may still turn
            // out not to be the camera (a sender left over from an earlier session), the frame
            // waits longer: until the window is full or the filter takes the sender as settled.
            const rtp::RtpPacket* oldest = m_rtp->PeekNextPacket();
            const uint64_t holdEnds =
                std::max(m_rtp->StreamSettledAtMs(),
                         (oldest != nullptr ? oldest->ReceiveTimeMs() : 0) +
                             static_cast<uint64_t>(std::max(m_context.rtpParams.reorderHoldMs, 0)));
            if (now < holdEnds) {
                m_holdEndsMs = holdEnds;
                return false;
            }
        }
        --m_framesReady;
        bool framePacketTaken = false;
        while (auto packet = m_rtp->GetNextPacket()) {
            const rtp::RtpPacket* queued = m_rtp->PeekNextPacket();
            std::optional<PacketMark> next;
            if (queued != nullptr) {
                next = MarkOf(*queued);
            }
            const PacketCut cut = m_assembler.Cut(MarkOf(*packet), framePacketTaken, next);
            m_taken.push_back({std::move(*packet), next});
            if (cut == PacketCut::kLast) {
                break;
            }
            framePacketTaken = framePacketTaken || cut == PacketCut::kPart;
        }
    }
    if (!m_taken.empty()) {
        const uint32_t source = m_taken.front().packet.Ssrc();
        if (m_lastFrameSsrc && *m_lastFrameSsrc != source) {
            m_assembler.NewStream();
        }
        m_lastFrameSsrc = source;
    }
    std::optional<AssembledFrame> frame;
    for (TakenPacket& taken : m_taken) {
        if (auto ended = m_assembler.Push(taken.packet, taken.next)) {
            frame = ended;
        }
    }
    if (m_assembler.FrameOpen()) {
        frame = m_assembler.Finish();  // the queue ran out before the frame's end
    }
    m_taken.clear();  // the packets' buffers go back to the session's pool
    if (!frame || !frame->Complete() || !CallbackPresent(m_context.callback)) {
        return true;
    }
    StreamFrameInfo info{{m_fourcc, frame->timestamp, frame->length, frame->kind}};
    InvokeCallback(m_context.callback, info, StreamFrameArgs{});
    return true;
}

namespace {

constexpr uint8_t kTalkbackSubtype = 15;
constexpr std::array<char, 4> kTalkbackName = {'I', 'C', 'V', 'A'};
constexpr size_t kTalkbackPacket = 1444;
constexpr uint8_t kTalkbackPayloadType = 96;

uint64_t SystemMicros() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

}  // namespace

uint32_t CMediaSubSession::TalkbackTimestamp() {
    const uint64_t micros = m_context.wallMicros ? m_context.wallMicros() : SystemMicros();
    const uint64_t rate = m_sdp.clockRate;
    // Whole tenths of a second truncated, the rest rounded to the nearest unit.
    const uint64_t tenths = micros / 100000;
    const uint64_t rest = micros % 100000;
    const uint64_t units = rate * tenths / 10 + (rate * rest + 500000) / 1000000;
    std::lock_guard lock(m_talkbackMutex);
    if (m_talkbackPrimed) {
        m_talkbackPrimed = false;
        m_talkbackBase -= static_cast<uint32_t>(units);
    }
    return m_talkbackBase + static_cast<uint32_t>(units);
}

void CMediaSubSession::SendTalkbackSwitch(bool on) {
    if (!m_rtp) {
        return;
    }
    const uint8_t data[8] = {0x00, 0xA0, 0x00, 0x01, static_cast<uint8_t>(on ? 0x0C : 0x0D),
                             0,    0,    0};
    m_rtp->SendRtcpApp(kTalkbackSubtype, kTalkbackName, data);
}

int CMediaSubSession::SendTalkbackAudio(std::span<const uint8_t> data) {
    if (!m_rtp || data.empty()) {
        return 0;
    }
    // The host encodes in the packing its received frames come in; the camera takes the one it
    // announced. The whole frame at once: packets may end inside a code word.
    std::vector<uint8_t> repacked;
    if (const int bits = Aal2G726Bits(m_sdp.codecName); bits != 0) {
        repacked.assign(data.begin(), data.end());
        RepackG726(repacked, bits, G726Packing::kPlain);
        data = repacked;
    }
    const uint32_t timestamp = TalkbackTimestamp();
    // Whole packets, then the rest (possibly empty) carrying the marker.
    while (data.size() >= kTalkbackPacket) {
        m_rtp->SendPacketAt(data.first(kTalkbackPacket), kTalkbackPayloadType, false, timestamp);
        data = data.subspan(kTalkbackPacket);
    }
    m_rtp->SendPacketAt(data, kTalkbackPayloadType, true, timestamp);
    return 1;
}

void CMediaSubSession::OnAppPacket(uint8_t, uint32_t, const std::array<char, 4>& name,
                                   std::span<const uint8_t> data) {
    static constexpr uint8_t kReply[4] = {0x00, 0xA0, 0x00, 0x04};
    if (name != kTalkbackName || data.size() < 4 || std::memcmp(data.data(), kReply, 4) != 0) {
        return;
    }
    data = data.first(std::min<size_t>(data.size(), 64));
    // The status is the word after the reply code; a reply too short to hold it reports -1.
    uint32_t status = 0xFFFFFFFF;
    if (data.size() >= 8) {
        status = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                 static_cast<uint32_t>(data[6]) << 8 | data[7];
    }
    StreamFrameInfo info{{2, m_context.twoWayMode, m_rtp ? m_rtp->LocalSsrc() : 0, status}};
    InvokeCallback(m_context.callback, info, StreamFrameArgs{});
}

}  // namespace streaming
