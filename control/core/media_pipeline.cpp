#include "control/core/media_pipeline.h"

#include <cstring>

#include "control/core/audio_decode_worker.h"
#include "control/core/codec_video_dec.h"
#include "control/core/video_decode_worker.h"
#include "media/codec_audio.h"
#include "media/time_zone_clock.h"
#include "platform/trace/notepad_trace.h"

namespace control {

namespace {

constexpr size_t kHeaderBytes = sizeof(MEDIA_FRAME_HEADER);
constexpr uint16_t kKeyFrame = 1;
// Room kept behind every video payload in the ring, for decoders that read a little past it.
constexpr int64_t kVideoTailBytes = 8;

// codec_audio_dec behind the decoder face the worker takes, so tests can hand it others.
class AudioDecoderHolder final : public media::codec_WAVE_dec {
public:
    explicit AudioDecoderHolder(uint32_t fourcc) : m_decoder(fourcc) {}
    bool HasCodec() const { return m_decoder.HasCodec(); }
    bool Init(int param, int clockRate) override { return m_decoder.Init(param, clockRate); }
    bool Decode(const uint8_t* data, int len, media::PcmBlock& out) override {
        return m_decoder.Decode(data, len, out);
    }
    bool Close() override { return m_decoder.Close(); }

private:
    media::codec_audio_dec m_decoder;
};

MEDIA_FRAME_HEADER ReadHeader(const uint8_t* frame) {
    MEDIA_FRAME_HEADER header;
    std::memcpy(&header, frame, sizeof header);
    return header;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += '?';
    }
}

}  // namespace

PipelineCodecs DefaultPipelineCodecs() {
    PipelineCodecs codecs;
    codecs.audio = [](uint32_t fourcc) -> std::unique_ptr<media::codec_WAVE_dec> {
        auto holder = std::make_unique<AudioDecoderHolder>(fourcc);
        if (!holder->HasCodec()) {
            return nullptr;
        }
        return holder;
    };
    codecs.video = [](uint32_t fourcc) { return MakeVideoDecoder(fourcc); };
    return codecs;
}

std::optional<uint64_t> AudioFrameDurationMs(uint32_t bytes, uint32_t sampleRate) {
    if (sampleRate == 0) {
        return std::nullopt;
    }
    if (bytes % 125 == 0) {
        return 1'000'000 / sampleRate;
    }
    if (bytes % 128 == 0) {
        return 1'024'000 / sampleRate;
    }
    return uint64_t{bytes} * 1000 / sampleRate;
}

CMediaPipeline::CMediaPipeline(PipelineTiming timing, PipelineCodecs codecs,
                               const platform::Clock& clock)
    : m_timing(timing),
      m_sourceClock(clock),
      m_audioWorker(std::make_unique<CAudioDecodeWorker>(*this, std::move(codecs.audio),
                                                         timing.workerStopBoundMs)),
      m_videoWorker(std::make_unique<CVideoDecodeWorker>(*this, std::move(codecs.video),
                                                         timing.workerStopBoundMs)) {}

CMediaPipeline::~CMediaPipeline() {
    Stop();
}

void CMediaPipeline::SetOwner(const cb_struct& owner, const wchar_t* name) {
    std::lock_guard lock(m_ownerLock);
    m_owner = owner;
    std::memset(m_name, 0, sizeof m_name);
    m_traceName.clear();
    for (size_t i = 0; name != nullptr && i + 1 < kOwnerNameChars && name[i] != 0; ++i) {
        m_name[i] = name[i];
        AppendUtf8(m_traceName, static_cast<uint32_t>(name[i]));
    }
}

int CMediaPipeline::Start(uint32_t id) {
    std::lock_guard lock(m_pushLock);
    m_id = id;
    if (m_started) {
        return 1;
    }
    m_clock = std::make_unique<media::CMediaClock>(m_timing.clockThresholdMs, m_sourceClock);
    m_audioQueue = std::make_unique<media::CPacketQueue>(m_clock.get(), kAudioQueueBytes);
    m_videoQueue = std::make_unique<media::CPacketQueue>(m_clock.get(), kVideoQueueBytes);
    m_audioWorker->SetQueue(m_audioQueue.get());
    m_videoWorker->SetQueue(m_videoQueue.get());
    // Before the workers run: their first questions already reach the owner.
    m_started = true;
    m_audioWorker->Start();
    m_videoWorker->Start();
    return 1;
}

void CMediaPipeline::Stop() {
    {
        // Cleared under the push lock, so no push is between its check and its Commit now, and
        // none starts: a late Commit would clear the abort that ends the workers' waits.
        std::lock_guard lock(m_pushLock);
        if (!m_started) {
            return;
        }
        m_started = false;
        m_audioQueue->Abort();
        m_videoQueue->Abort();
    }
    m_audioWorker->Stop();
    m_videoWorker->Stop();
    std::lock_guard lock(m_pushLock);
    m_audioWorker->SetQueue(nullptr);
    m_videoWorker->SetQueue(nullptr);
    m_audioQueue->Close();
    m_videoQueue->Close();
    m_audioQueue.reset();
    m_videoQueue.reset();
    m_clock.reset();
    m_audioQueued = false;
    m_audioOverflow = false;
    m_videoStarted = false;
    m_videoOverflow = false;
    m_lastVideoTime = 0;
    m_clockModeAnswer = 0;
}

void CMediaPipeline::Flush(bool closeDecoders) {
    std::lock_guard lock(m_pushLock);
    if (m_started) {
        FlushLocked(closeDecoders);
    }
}

void CMediaPipeline::FlushLocked(bool closeDecoders) {
    m_audioWorker->Flush(closeDecoders);
    m_audioQueued = false;
    m_videoWorker->Flush(closeDecoders);
    m_videoStarted = false;
    // The flush they asked for has happened.
    m_audioOverflow = false;
    m_videoOverflow = false;
    m_clock->Reset();
}

void CMediaPipeline::PushAudio(const uint8_t* frame) {
    if (frame == nullptr) {
        return;
    }
    const MEDIA_FRAME_HEADER header = ReadHeader(frame);
    std::lock_guard lock(m_pushLock);
    if (!m_started) {
        return;
    }
    if ((header.flags & 0xFF) != 0 || m_audioOverflow) {
        FlushLocked(false);
    }
    // Sound is held back until there is a picture to go with it.
    if (!m_videoWorker->Running() || !m_videoWorker->HasData()) {
        return;
    }
    const std::optional<uint64_t> duration =
        AudioFrameDurationMs(header.length, header.widthOrRate);
    if (!duration) {
        return;
    }
    // Stamped no earlier than "always due" when the stream starts near time 0.
    const uint64_t due = header.timestamp > *duration ? header.timestamp - *duration : 0;
    const uint32_t clockMode = Ask(kQueryClockMode);
    if (m_clockModeAnswer == 0 && clockMode != 0) {
        m_audioWorker->Flush(false);
    }
    m_clockModeAnswer = clockMode;
    const int64_t record = int64_t{header.length} + static_cast<int64_t>(kHeaderBytes);
    uint8_t* at = record <= kAudioQueueBytes
                      ? m_audioQueue->Reserve(static_cast<int>(record), false, false)
                      : nullptr;
    if (at == nullptr) {
        m_audioQueued = false;
        m_audioOverflow = true;
        return;
    }
    std::memcpy(at, frame, static_cast<size_t>(record));
    m_audioQueue->Commit(static_cast<int>(record), due);
    m_audioQueued = true;
    m_audioOverflow = false;
}

void CMediaPipeline::PushVideo(const uint8_t* frame) {
    if (frame == nullptr) {
        return;
    }
    const MEDIA_FRAME_HEADER header = ReadHeader(frame);
    std::lock_guard lock(m_pushLock);
    if (!m_started) {
        return;
    }
    if ((header.flags & 0xFF) != 0 || m_videoOverflow) {
        FlushLocked(false);
    }
    // After every flush the queue restarts with a key frame.
    if (!m_videoStarted && header.kind != kKeyFrame) {
        return;
    }
    if (!m_clock->IsRunning()) {
        m_clock->Start(header.timestamp, m_timing.clockDelayMs);
    }
    const int64_t record = int64_t{header.length} + static_cast<int64_t>(kHeaderBytes);
    uint8_t* at =
        record + kVideoTailBytes <= kVideoQueueBytes
            ? m_videoQueue->Reserve(static_cast<int>(record + kVideoTailBytes), false, false)
            : nullptr;
    if (at == nullptr) {
        m_videoStarted = false;
        m_videoOverflow = true;
        m_lastVideoTime = 0;
        return;
    }
    std::memcpy(at, frame, static_cast<size_t>(record));
    m_videoQueue->Commit(static_cast<int>(record), header.timestamp);
    m_videoStarted = true;
    m_videoOverflow = false;
    m_lastVideoTime = header.timestamp;
}

void CMediaPipeline::MarkOverflow(int medium) {
    if (medium == 1) {
        m_audioOverflow = true;
    } else if (medium == 2) {
        m_videoOverflow = true;
    }
}

bool CMediaPipeline::Drained() {
    std::lock_guard lock(m_pushLock);
    return !m_started || (m_audioQueue->IsEmpty() && m_videoQueue->IsEmpty());
}

void CMediaPipeline::Raise(uint32_t w0, uint32_t w1, uint32_t w2, uintptr_t a0, uintptr_t a1) {
    cb_struct owner;
    {
        std::lock_guard lock(m_ownerLock);
        owner = m_owner;
    }
    StreamFrameInfo info{{w0, w1, w2, 0}};
    StreamFrameArgs args{{a0, a1, 0, 0}};
    if (owner.fn1 != nullptr) {
        owner.fn1(owner.user, &info, &args);
    } else if (owner.fn2 != nullptr && (owner.a != 0 || owner.b != 0)) {
        owner.fn2(owner.user, owner.a, owner.b, &info, &args);
    }
}

uint32_t CMediaPipeline::Ask(uint32_t query) {
    uint32_t answer = 0;
    if (m_started) {
        Raise(kNoticeQuery, query, m_id, reinterpret_cast<uintptr_t>(&answer), 0);
    }
    return answer;
}

double CMediaPipeline::AskSpeed() {
    double answer = 1.0;
    if (m_started) {
        Raise(kNoticeQuery, kQuerySpeed, m_id, reinterpret_cast<uintptr_t>(&answer), 0);
    }
    return answer;
}

void CMediaPipeline::Notify(uint32_t type, const void* record, const uint32_t* fill) {
    Raise(type, m_id, 0, reinterpret_cast<uintptr_t>(record), reinterpret_cast<uintptr_t>(fill));
}

void CMediaPipeline::Trace(const char* message) {
    if (!m_started) {
        return;
    }
    std::string name;
    {
        std::lock_guard lock(m_ownerLock);
        name = m_traceName;
    }
    // The time text is digits, dashes and colons only.
    const std::wstring now = media::CTimeZoneClock::Global().FormatNow(true, false);
    std::string when;
    for (wchar_t c : now) {
        when += static_cast<char>(c);
    }
    platform::NotepadTrace("%s - %s : %s\r\n", when.c_str(), name.c_str(), message);
}

}  // namespace control
