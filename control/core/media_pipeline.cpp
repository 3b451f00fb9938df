/*
 * Runs one window's media path. Pushes copy frame records into an audio and a video packet queue
 * that share one media clock, and two decode workers drain them, calling back through the
 * DecodeWorkerHost methods here to ask the owner for settings and to deliver PCM and pictures.
 * Start builds the clock and the queues and hands the queues to the workers; Stop aborts the
 * queues, joins the workers and frees everything. m_pushLock keeps pushes, flushes, Start and Stop
 * from interleaving. An overflow or a discontinuity flushes both queues on the next push, after
 * which video waits for a key frame.
 */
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

// Room kept behind every video payload in the ring, for decoders that read a little past it.
constexpr int64_t kVideoTailBytes = 8;

// codec_audio_dec behind the decoder face the worker takes, so tests can hand it others.
class AudioDecoderHolder final : public media::codec_WAVE_dec {
public:
    explicit AudioDecoderHolder(uint32_t fourcc) : m_decoder(fourcc) {}
    // False when codec_audio_dec has no codec for the FourCC; DefaultPipelineCodecs then hands the
    // worker null.
    bool HasCodec() const { return m_decoder.HasCodec(); }
    bool Init(int param, int clockRate) override { return m_decoder.Init(param, clockRate); }
    bool Decode(const uint8_t* data, int len, media::PcmBlock& out) override {
        return m_decoder.Decode(data, len, out);
    }
    bool Close() override { return m_decoder.Close(); }

private:
    media::codec_audio_dec m_decoder;
};

// Reads the length from the header first, so ReadFrame sees exactly the header plus the claimed
// payload; the caller must hold that many bytes behind record.
std::optional<MediaFrame> RecordFrame(const uint8_t* record) {
    if (record == nullptr) {
        return std::nullopt;
    }
    const std::span<const uint8_t, kMediaHeaderBytes> header(record, kMediaHeaderBytes);
    return ReadFrame({record, kMediaHeaderBytes + ClaimedPayloadBytes(header)});
}

// Header and payload into the ring at at, which holds frame.RecordBytes().
void CopyRecord(const MediaFrame& frame, uint8_t* at) {
    WriteFrameHeader(frame, std::span<uint8_t, kMediaHeaderBytes>(at, kMediaHeaderBytes));
    if (!frame.payload.empty()) {
        std::memcpy(at + kMediaHeaderBytes, frame.payload.data(), frame.payload.size());
    }
}

// Encodes one code point as one to four UTF-8 bytes, and values above 0x10FFFF become '?'. For
// example, 0xE9 becomes 0xC3 0xA9.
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
    // When the holder finds no codec for a FourCC it yields null, so the worker treats that FourCC
    // as one it cannot decode.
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

// For example, 500 bytes at 8000 Hz is a multiple of 125 and gives 1,000,000 / 8000 = 125. 1024
// bytes at 16000 Hz gives 1,024,000 / 16000 = 64. 320 bytes at 8000 Hz falls through to 320 * 1000
// / 8000 = 40. A size divisible by both, such as 16000, takes the 125 branch.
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
      m_audioWorker(std::make_unique<CAudioDecodeWorker>(static_cast<DecodeWorkerHost&>(*this),
                                                         std::move(codecs.audio),
                                                         timing.workerStopBoundMs)),
      m_videoWorker(std::make_unique<CVideoDecodeWorker>(static_cast<DecodeWorkerHost&>(*this),
                                                         std::move(codecs.video),
                                                         timing.workerStopBoundMs)) {}

CMediaPipeline::~CMediaPipeline() {
    Stop();
}

void CMediaPipeline::SetOwner(PipelineOwner* owner, const wchar_t* name) {
    std::lock_guard lock(m_ownerLock);
    m_owner = owner;
    m_traceName.clear();
    // The i + 1 < kOwnerNameChars test keeps at most 63 characters; each is UTF-8 encoded, so the
    // stored text can be longer in bytes.
    for (size_t i = 0; name != nullptr && i + 1 < kOwnerNameChars && name[i] != 0; ++i) {
        AppendUtf8(m_traceName, static_cast<uint32_t>(name[i]));
    }
}

// Records the id even when already started, so a second Start only changes the id the owner is
// asked with; it returns 1 either way.
int CMediaPipeline::Start(uint32_t id) {
    std::lock_guard lock(m_pushLock);
    m_id = id;
    if (m_started) {
        return 1;
    }
    // The queues receive the clock's raw pointer, so the clock must outlive them; Stop frees it
    // after both queues.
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
    // The workers are joined outside the lock; any push that arrives meanwhile sees m_started
    // false and leaves the aborted queues alone.
    m_audioWorker->Stop();
    m_videoWorker->Stop();
    // Only once both workers have ended are the queues detached and freed and the per-run flags
    // cleared for the next Start.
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
    m_clockModeAnswer = false;
}

void CMediaPipeline::Flush(bool closeDecoders) {
    std::lock_guard lock(m_pushLock);
    if (m_started) {
        FlushLocked(closeDecoders);
    }
}

// Flushes both queues whichever medium asked. Resetting the clock makes the next video push start
// it again from that frame's time.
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

void CMediaPipeline::PushAudio(const uint8_t* record) {
    if (const std::optional<MediaFrame> frame = RecordFrame(record)) {
        PushAudio(*frame);
    }
}

void CMediaPipeline::PushVideo(const uint8_t* record) {
    if (const std::optional<MediaFrame> frame = RecordFrame(record)) {
        PushVideo(*frame);
    }
}

void CMediaPipeline::PushAudio(const MediaFrame& frame) {
    std::lock_guard lock(m_pushLock);
    if (!m_started) {
        return;
    }
    // An audio discontinuity or an earlier failed reserve empties both queues, the video queue
    // included.
    if (frame.discontinuity || m_audioOverflow) {
        FlushLocked(false);
    }
    // Sound is held back until there is a picture to go with it.
    if (!m_videoWorker->Running() || !m_videoWorker->HasData()) {
        return;
    }
    const std::optional<uint64_t> duration =
        AudioFrameDurationMs(static_cast<uint32_t>(frame.payload.size()), frame.audio.rate);
    if (!duration) {
        return;
    }
    // Stamped no earlier than "always due" when the stream starts near time 0.
    const uint64_t due = frame.time > *duration ? frame.time - *duration : 0;
    const bool clockMode = AskClockMode();
    // Switching clock mode on drops audio queued under the old pacing; switching it off flushes
    // nothing.
    if (!m_clockModeAnswer && clockMode) {
        m_audioWorker->Flush(false);
    }
    m_clockModeAnswer = clockMode;
    const auto record = static_cast<int64_t>(frame.RecordBytes());
    // A record larger than the whole queue never reaches Reserve. A failure sets the overflow
    // flag, so the next audio push flushes first.
    uint8_t* at = record <= kAudioQueueBytes
                      ? m_audioQueue->Reserve(static_cast<int>(record), false, false)
                      : nullptr;
    if (at == nullptr) {
        m_audioQueued = false;
        m_audioOverflow = true;
        return;
    }
    CopyRecord(frame, at);
    m_audioQueue->Commit(static_cast<int>(record), due);
    m_audioQueued = true;
    m_audioOverflow = false;
}

void CMediaPipeline::PushVideo(const MediaFrame& frame) {
    std::lock_guard lock(m_pushLock);
    if (!m_started) {
        return;
    }
    if (frame.discontinuity || m_videoOverflow) {
        FlushLocked(false);
    }
    // After every flush the queue restarts with a key frame.
    if (!m_videoStarted && !frame.IsKey()) {
        return;
    }
    if (!m_clock->IsRunning()) {
        m_clock->Start(frame.time, m_timing.clockDelayMs);
    }
    const auto record = static_cast<int64_t>(frame.RecordBytes());
    // Reserves kVideoTailBytes beyond the record but commits only the record, so the tail is slack
    // behind the payload, not queued data.
    uint8_t* at =
        record + kVideoTailBytes <= kVideoQueueBytes
            ? m_videoQueue->Reserve(static_cast<int>(record + kVideoTailBytes), false, false)
            : nullptr;
    if (at == nullptr) {
        // Clearing m_videoStarted means that after the flush, video waits again for a key frame.
        m_videoStarted = false;
        m_videoOverflow = true;
        return;
    }
    CopyRecord(frame, at);
    m_videoQueue->Commit(static_cast<int>(record), frame.time);
    m_videoStarted = true;
    m_videoOverflow = false;
}

// Sets only an atomic flag without the push lock, which lets a worker call it through
// MarkVideoOverflow; values other than 1 and 2 do nothing.
void CMediaPipeline::MarkOverflow(int medium) {
    if (medium == 1) {
        m_audioOverflow = true;
    } else if (medium == 2) {
        m_videoOverflow = true;
    }
}

// A stopped pipeline counts as drained.
bool CMediaPipeline::Drained() {
    std::lock_guard lock(m_pushLock);
    return !m_started || (m_audioQueue->IsEmpty() && m_videoQueue->IsEmpty());
}

// Asked only while started: a stopped pipeline's answers are the defaults.
PipelineOwner* CMediaPipeline::Owner() {
    return m_started ? CurrentOwner() : nullptr;
}

// Delivery does not check m_started, so a block that a worker finishes while Stop is joining still
// reaches the owner that is set.
PipelineOwner* CMediaPipeline::CurrentOwner() {
    std::lock_guard lock(m_ownerLock);
    return m_owner;
}

bool CMediaPipeline::AskClockMode() {
    PipelineOwner* owner = Owner();
    return owner != nullptr && owner->ClockMode(m_id);
}

bool CMediaPipeline::AskKeyFramesOnly() {
    PipelineOwner* owner = Owner();
    return owner != nullptr && owner->KeyFramesOnly(m_id);
}

bool CMediaPipeline::AskDecodeOn() {
    PipelineOwner* owner = Owner();
    return owner != nullptr && owner->DecodeOn(m_id);
}

double CMediaPipeline::AskSpeed() {
    PipelineOwner* owner = Owner();
    return owner != nullptr ? owner->PlaySpeed(m_id) : 1.0;
}

uint32_t CMediaPipeline::AskBusyLimit() {
    PipelineOwner* owner = Owner();
    return owner != nullptr ? owner->BusyLimit(m_id) : 0;
}

bool CMediaPipeline::AskKeepDecoderOpen() {
    PipelineOwner* owner = Owner();
    return owner != nullptr && owner->KeepDecoderOpen(m_id);
}

void CMediaPipeline::DeliverAudio(const media::PcmBlock& block, uint32_t fillPercent) {
    if (PipelineOwner* owner = CurrentOwner()) {
        owner->OnAudio(m_id, block, fillPercent);
    }
}

void CMediaPipeline::DeliverPicture(const media::PictureDesc& picture, uint32_t fillPercent) {
    if (PipelineOwner* owner = CurrentOwner()) {
        owner->OnPicture(m_id, picture, fillPercent);
    }
}

void CMediaPipeline::Trace(const char* message) {
    // Traces only while started. The name is copied under the owner lock so that SetOwner can
    // change it at the same time.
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
    // Narrowing each wide character to char keeps the text intact only because the time text is
    // ASCII.
    for (wchar_t c : now) {
        when += static_cast<char>(c);
    }
    platform::NotepadTrace("%s - %s : %s\r\n", when.c_str(), name.c_str(), message);
}

}  // namespace control
