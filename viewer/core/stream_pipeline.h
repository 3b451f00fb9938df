#pragma once
// The viewer's frame path between the channel and its outputs: the channel pushes each received
// audio and video frame and each microphone buffer into one of three packet queues (which hold
// them in their byte form, frame_record.h); a thread per queue takes them out. The audio thread
// decodes to 16-bit PCM for the loudspeaker, the video thread decodes pictures for the video
// window (pacing itself from the frames' own times and shedding load when frames pile up), the
// talk-back thread encodes microphone PCM to G.711 for the camera. Every thread is stopped and
// joined by Stop.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/media_clock.h"
#include "media/packet_queue.h"
#include "platform/time/clock.h"
#include "viewer/core/media_codecs.h"
#include "viewer/core/media_frame.h"

namespace viewer {

// Decoded audio: 16-bit little-endian PCM, interleaved when channels > 1.
struct AudioBlock {
    uint32_t sampleRate = 0;
    uint32_t bits = 16;
    uint32_t byteCount = 0;
    const uint8_t* samples = nullptr;
    uint32_t channels = 1;
};

// A decoded picture: packed "YUY2"/"BGRA" in buffer (stride bytes a row), or "YV12" planes in
// picture.yv12. Valid during the call only.
struct PictureBlock {
    DecodedPicture picture;
    const uint8_t* buffer = nullptr;
    int stride = 0;
};

// What the pipeline hands to its channel. Each call comes on one of the pipeline's threads and
// only while it is started.
class StreamPipelineOwner {
public:
    virtual ~StreamPipelineOwner() = default;
    virtual void OnDecodedAudio(const AudioBlock& block) = 0;
    virtual void OnPicture(const PictureBlock& picture) = 0;
    // Encoded microphone audio for the camera's back channel.
    virtual void TwoWaySend(const uint8_t* data, size_t bytes) = 0;
};

// The video thread's load shedding: once 15 frames wait, reaching 30 drops every frame until
// fewer than 3 wait.
struct VideoSkipState {
    bool backlog = false;
    bool skip = false;
};
// waiting: frames still queued after the one taken. True: drop the frame taken.
bool VideoSkipStep(VideoSkipState& state, uint32_t waiting);

// How long a non-key frame is held back: its time is ahead of the key frame's reference by
// ahead ms, elapsed ms have passed since the reference was set. 0: decode at once.
uint64_t PacingWaitMs(int64_t ahead, uint64_t elapsed, bool backlog);

class CStreamPipeline final : public FrameSink {
public:
    static constexpr int kAudioQueueBytes = 0x200000;
    static constexpr int kVideoQueueBytes = 0x800000;
    static constexpr int kTalkQueueBytes = 0x200000;

    explicit CStreamPipeline(StreamPipelineOwner& owner,
                             const platform::Clock& clock = platform::SteadyClock::Instance());
    ~CStreamPipeline() override;
    CStreamPipeline(const CStreamPipeline&) = delete;
    CStreamPipeline& operator=(const CStreamPipeline&) = delete;

    // Makes the queues (once).
    void Create();
    // format: "YUY2", "BGRA" or "YV12". 1 with the threads running; 0 without queues, for
    // another format, or when already started.
    int Start(uint32_t format);
    // Stops and joins every thread; queued frames are dropped. Start may follow.
    void Stop();
    // Stops, then frees the queues.
    void Destroy();

    // 1 when queued or not started (nothing queued), 0 when refused: the queue is full, or
    // (video) no key frame has been queued since the last refusal.
    int PushAudio(const MediaFrame& frame) override;
    int PushVideo(const MediaFrame& frame) override;
    int PushTalk(const MediaFrame& frame);
    // The same for a frame in its byte form; 0 as well when the bytes are no whole frame.
    int PushAudio(const uint8_t* record, size_t length);
    int PushVideo(const uint8_t* record, size_t length);
    int PushTalk(const uint8_t* record, size_t length);

    // The newest queued video frame is more than 2 s ahead of time, or a queue overflowed.
    bool IsBacklogged(uint64_t time) const;
    bool Started() const { return m_started.load(); }

private:
    struct Lane {
        explicit Lane(FrameMedium m) : medium(m) {}
        const FrameMedium medium;  // what every frame in it is, whatever its header says
        std::unique_ptr<media::CPacketQueue> queue;
        std::mutex pushMutex;  // orders pushes against Stop's abort
        std::thread thread;
        std::atomic<bool> queued{false};
        std::atomic<bool> overflow{false};
    };

    int Push(Lane& lane, const MediaFrame& frame, const char* fullTrace);
    // A push of bytes that hold no whole frame.
    int RefuseRecord() const { return m_started.load() ? 0 : 1; }
    // Takes records until the queue is aborted, handing each valid one to handle.
    template <class Handle>
    void Drain(Lane& lane, Handle handle);

    void AudioThread();
    void DecodeAudio(const MediaFrame& frame);
    void TalkThread();
    void EncodeTalk(const MediaFrame& frame);
    void VideoThread();
    void DecodeVideo(const MediaFrame& frame);
    // key: the key frame that opens it, whose own size counts when the stream declares none.
    bool OpenVideo(uint32_t fourcc, int width, int height, const MediaFrame& key);
    void CloseVideo();

    StreamPipelineOwner& m_owner;
    const platform::Clock& m_clock;
    std::unique_ptr<media::CMediaClock> m_mediaClock;
    Lane m_audio{FrameMedium::kAudio};
    Lane m_video{FrameMedium::kVideo};
    Lane m_talk{FrameMedium::kAudio};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_videoStarted{false};
    std::atomic<uint64_t> m_lastVideoTime{0};
    std::atomic<uint32_t> m_videoWaiting{0};
    media::WakeEvent m_wake;
    uint32_t m_format = kFourCCYuy2;

    // Audio thread.
    std::unique_ptr<codec_audio_dec> m_audioCodec;
    uint32_t m_audioFourCC = 0;
    int m_audioRate = 0;
    int m_audioBits = 0;
    int m_audioChannels = 0;
    std::vector<uint8_t> m_pcm;

    // Talk thread.
    std::unique_ptr<codec_audio_enc> m_talkCodec;
    uint32_t m_talkFourCC = 0;
    int m_talkRate = 0;
    int m_talkBits = 0;
    int m_talkLaw = -1;
    std::vector<uint8_t> m_coded;

    // Video thread.
    std::unique_ptr<codec_video_dec> m_videoCodec;
    uint32_t m_videoFourCC = 0;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    // The size the frames declared when the decoder was opened (0 x 0: none).
    int m_declaredWidth = 0;
    int m_declaredHeight = 0;
    uint32_t m_keyFrameCount = 0;
    std::vector<uint8_t> m_picture;
    VideoSkipState m_skip;
    bool m_referenceSet = false;
    uint64_t m_referenceTime = 0;
    uint64_t m_referenceTick = 0;
};

}  // namespace viewer
