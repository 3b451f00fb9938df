#pragma once
// `CMediaPipeline`: one video window's frames between the camera channel and the window's picture
// and sound. A push copies the frame into the audio or the video packet queue; one worker per
// queue decodes it and hands the result to the owner, which is also asked, pass by pass, how to
// decode instead of the pipeline keeping such settings itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/core/codec_mpeg_dec.h"
#include "control/core/decode_worker_host.h"
#include "control/core/media_frame.h"
#include "control/core/pipeline_owner.h"
#include "media/codec_wave.h"
#include "media/media_clock.h"
#include "media/packet_queue.h"
#include "platform/time/clock.h"

namespace control {

class CAudioDecodeWorker;
class CVideoDecodeWorker;

struct PipelineTiming {
    uint64_t clockThresholdMs = 10;
    // The clock starts this far behind the first video frame queued after it was reset.
    uint64_t clockDelayMs = 500;
    // How long Stop waits for a worker before saying so in the trace; it joins it all the same.
    uint64_t workerStopBoundMs = 1000;
};

// Where the workers get their decoders; null means no decoder for that FourCC.
struct PipelineCodecs {
    std::function<std::unique_ptr<media::codec_WAVE_dec>(uint32_t fourcc)> audio;
    std::function<std::unique_ptr<codec_MPEG_dec>(uint32_t fourcc)> video;
};

// The audio codecs of codec_audio_dec and the video decoders of codec_video_dec.
PipelineCodecs DefaultPipelineCodecs();

// The owner's questions by number, as the window's answer table knows them.
enum PipelineQuery : uint32_t {
    kQueryClockMode = 0,  // u32, non-zero: audio and video paced by the media clock
    kQueryKeyOnly = 1,    // u32, non-zero: decode key frames only
    kQueryDecodeOn = 2,   // u32, 0: frames are taken and dropped
    kQuerySpeed = 3,      // double, play speed
    kQueryBusyLimit = 4,  // u32, highest fill percentage of the video queue, 0 = none
    kQueryKeepOpen = 5,   // u32, non-zero: keep the video decoder open while idle
};

inline constexpr int kAudioQueueBytes = 64000;
inline constexpr int kVideoQueueBytes = 0x200000;
inline constexpr size_t kOwnerNameChars = 64;

// How far before its presentation time an audio frame of bytes at sampleRate is stamped; none for
// sample rate 0. Any multiple of 125 bytes counts as 1,000,000 / rate and any multiple of 128 as
// 1,024,000 / rate, the frame sizes cameras send.
std::optional<uint64_t> AudioFrameDurationMs(uint32_t bytes, uint32_t sampleRate);

class CMediaPipeline : private DecodeWorkerHost {
public:
    explicit CMediaPipeline(PipelineTiming timing = {},
                            PipelineCodecs codecs = DefaultPipelineCodecs(),
                            const platform::Clock& clock = platform::SteadyClock::Instance());
    ~CMediaPipeline();
    CMediaPipeline(const CMediaPipeline&) = delete;
    CMediaPipeline& operator=(const CMediaPipeline&) = delete;

    // owner: null for none (every question then gets its default); name: at most 63 characters
    // are kept, it starts every trace line.
    void SetOwner(PipelineOwner* owner, const wchar_t* name);
    int Start(uint32_t id);
    // Returns once both workers have ended: no notice arrives after it.
    void Stop();
    // Empties both queues through their workers. Never from a worker (it waits for them).
    void Flush(bool closeDecoders);
    // Each copies the frame into its queue.
    void PushAudio(const MediaFrame& frame);
    void PushVideo(const MediaFrame& frame);
    // record: a frame as the queues hold it, its header and then the payload the header claims.
    void PushAudio(const uint8_t* record);
    void PushVideo(const uint8_t* record);
    // 1 audio, 2 video: the next push of that medium flushes both queues first.
    void MarkOverflow(int medium);

    bool Started() const { return m_started.load(); }
    // The clock the timed reads follow; null while stopped. Window thread only.
    media::CMediaClock* Clock() { return m_clock.get(); }
    // Nothing queued and nothing being decoded.
    bool Drained();

private:
    void FlushLocked(bool closeDecoders);
    // The owner while started, for questions; the owner as set, for delivery.
    PipelineOwner* Owner();
    PipelineOwner* CurrentOwner();

    // The owner's answers: false, 0 or 1.0 while stopped or without an owner.
    bool AskClockMode() override;
    bool AskKeyFramesOnly() override;
    bool AskDecodeOn() override;
    double AskSpeed() override;
    uint32_t AskBusyLimit() override;
    bool AskKeepDecoderOpen() override;
    bool AudioPaced() const override { return m_audioQueued && m_clockModeAnswer; }
    void MarkVideoOverflow() override { MarkOverflow(2); }
    // "<local time> - <name> : <message>" while started.
    void Trace(const char* message) override;
    void DeliverAudio(const media::PcmBlock& block, uint32_t fillPercent) override;
    void DeliverPicture(const media::PictureDesc& picture, uint32_t fillPercent) override;

    const PipelineTiming m_timing;
    const platform::Clock& m_sourceClock;

    std::atomic<uint32_t> m_id{0};
    // Written under the push lock; workers read it for the answers they get.
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_audioQueued{false};
    std::atomic<bool> m_audioOverflow{false};
    std::atomic<bool> m_videoStarted{false};
    std::atomic<bool> m_videoOverflow{false};
    std::atomic<bool> m_clockModeAnswer{false};

    // Serialises pushes, flushes, Start and Stop: a push never touches queues Stop is freeing.
    std::mutex m_pushLock;
    std::unique_ptr<media::CMediaClock> m_clock;
    std::unique_ptr<media::CPacketQueue> m_audioQueue;
    std::unique_ptr<media::CPacketQueue> m_videoQueue;
    std::unique_ptr<CAudioDecodeWorker> m_audioWorker;
    std::unique_ptr<CVideoDecodeWorker> m_videoWorker;

    std::mutex m_ownerLock;
    PipelineOwner* m_owner = nullptr;
    std::string m_traceName;
};

}  // namespace control
