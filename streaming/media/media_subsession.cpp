#include "streaming/media/media_subsession.h"

#include <sys/random.h>
#include <sys/time.h>

#include <cstring>

#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/common/crypto.h"
#include "streaming/media/codec_table.h"
#include "streaming/media/fourcc.h"

namespace streaming {
CMediaSubSession::CMediaSubSession(SdpMedium sdp) : m_sdp(std::move(sdp)) {
    uint32_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        seed = static_cast<uint32_t>(platform::SteadyClock::Instance().NowMs() * 2654435761u);
    }
    m_talkbackBase = seed;
}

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
    m_frameBoundary = FrameBoundary();
    m_lastSequence = 0;
    m_rtp = std::make_unique<rtp::RtpSession>();
    m_rtp->SetClockRate(m_sdp.clockRate);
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
    if (m_sdp.mediumName == "video") {
        const int change =
            m_frameBoundary.OnArrival(packet.SequenceNumber(), packet.Timestamp(), packet.Marker());
        for (int i = 0; i < change; ++i) {
            uint32_t count = ++m_framesReady;
            if (count >= 30 && count % 10 == 0) {
                platform::NotepadTrace(" marker cnt = %u\r\n", count);
            }
        }
        if (change < 0 && m_framesReady > 0) {
            --m_framesReady;
        }
    } else if (m_sdp.mediumName == "audio") {
        ++m_framesReady;
    } else if (m_sdp.mediumName == "application" && packet.Marker()) {
        // A document is ready at its last packet: taking it earlier would cut it in pieces.
        ++m_framesReady;
    }
}

void CMediaSubSession::FirstStep() {
    m_firstStepDone = true;
    const TagRule rule = m_context.tagRule != nullptr ? m_context.tagRule : &TolvaneTagRule;
    const TagChoice tag = rule(m_sdp).value_or(TagChoice{});
    const CodecHandler* codec = FindCodec(tag.fourcc);
    const uint32_t audioRate = m_sdp.mediumName == "audio" ? m_sdp.clockRate : 0;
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
    m_audioRate = audioRate;
    m_codecParameter = tag.parameter;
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
    // Every frame that is ready goes out this round: packets arrive in bursts of several
    // frames, and one frame a round would leave a backlog that never drains.
    while (TakeFrame()) {
    }
}

bool CMediaSubSession::TakeFrame() {
    switch (ClassifyFourCC(m_fourcc)) {
        case kClassAudio:
            return TakeFrame(m_depacketizer.get(), TargetOfMedium(), kAudioFrameLimit);
        case kClassVideo:
            // A video tag without a depacketiser keeps its packets queued.
            return m_depacketizer &&
                   TakeFrame(m_depacketizer.get(), TargetOfMedium(), kVideoFrameLimit);
        case kClassMetadata:
            return TakeFrame(m_depacketizer.get(), TargetOfMedium(), kVideoFrameLimit);
        default:
            return TakeFrame(nullptr, {}, 0);  // drained
    }
}

bool CMediaSubSession::TakeFrame(Depacketizer* depacketizer, const FrameTarget& target,
                                 size_t limit) {
    if (m_framesReady < m_threshold || !m_rtp) {
        return false;
    }
    const bool video = m_sdp.mediumName == "video";
    const bool audio = m_sdp.mediumName == "audio";
    FrameWriter frame(target.data, target.capacity, limit);
    uint32_t timestamp = 0;
    {
        auto lock = m_rtp->BeginDataAccess();
        if (!m_rtp->GotoFirstSourceWithData()) {
            // Nothing queued is nothing ready (a frame's packets may have been lost).
            m_framesReady = 0;
            return false;
        }
        --m_framesReady;
        if (depacketizer) {
            depacketizer->BeginFrame();
        }
        bool took = false;
        while (auto packet = m_rtp->GetNextPacket()) {
            if (video) {
                uint16_t sequence = packet->SequenceNumber();
                if (m_lastSequence != 0 && sequence != 0 &&
                    sequence != static_cast<uint16_t>(m_lastSequence + 1) && depacketizer) {
                    depacketizer->OnSequenceGap(sequence);
                }
                m_lastSequence = sequence;
                if (!took && m_frameBoundary.IsLeftover(packet->Timestamp())) {
                    // The rest of a frame taken at a marker that was not its last packet: what
                    // follows until a key frame cannot decode.
                    platform::NotepadTrace("Late part of a delivered frame, seq = %d\r\n",
                                           sequence);
                    if (depacketizer) {
                        depacketizer->OnSequenceGap(sequence);
                    }
                    continue;
                }
            }
            took = true;
            if (depacketizer) {
                depacketizer->AddPacket(*packet, frame);
            }
            timestamp = packet->Timestamp();
            if (video && m_frameBoundary.OneTimestamp()) {
                if (packet->Marker()) {
                    break;
                }
            } else if (video) {
                // One timestamp, one frame, whichever of its packets carry the marker.
                const rtp::RtpPacket* next = m_rtp->PeekNextPacket();
                if (next == nullptr || next->Timestamp() != timestamp) {
                    const uint16_t nextSequence = next ? next->SequenceNumber() : 0;
                    if (next && !packet->Marker() &&
                        nextSequence != static_cast<uint16_t>(m_lastSequence + 1) && depacketizer) {
                        // Unmarked and followed by a gap: this frame has likely lost its end.
                        depacketizer->OnSequenceGap(nextSequence);
                        m_lastSequence = static_cast<uint16_t>(nextSequence - 1);
                    }
                    break;
                }
            } else if (audio || packet->Marker()) {
                break;
            }
        }
        if (video && took) {
            m_frameBoundary.OnTaken(timestamp);
        }
    }
    if (!depacketizer) {
        return true;
    }
    std::optional<uint32_t> kind = depacketizer->FinishFrame(frame);
    if (!kind || !CallbackPresent(m_context.callback)) {
        return true;
    }
    StreamFrameInfo info{{m_fourcc, timestamp, static_cast<uint32_t>(frame.Length()), *kind}};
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
