/*
 * Runs three processing lanes for a camera stream: talk-back, audio and video each have a packet
 * queue and a thread. Push calls copy frames into a lane's queue as records, and each thread
 * drains its queue, decodes or encodes, and hands the result to the owner through OnDecodedAudio,
 * OnPicture or TwoWaySend. Create must come before Start; Stop joins the threads and may be
 * followed by another Start; Destroy frees the queues. Video also skips frames when its queue
 * backs up and paces pictures by their time against the clock.
 */
#include "viewer/core/stream_pipeline.h"

#include "platform/trace/notepad_trace.h"
#include "viewer/core/frame_record.h"

namespace viewer {
namespace {

// How far, in ms, the newest pushed video time may run ahead of a picture before IsBacklogged
// reports a backlog.
constexpr uint64_t kBacklogAheadMs = 2000;

}  // namespace

// Hysteresis on the number of video frames still queued: a backlog starts at 15 and ends below 3,
// and skipping starts at 30 during a backlog and also lasts until the count drops below 3.
// Example: 20 sets backlog only, 30 sets skip, 10 keeps skipping, 2 clears both.
bool VideoSkipStep(VideoSkipState& state, uint32_t waiting) {
    if (waiting < 3) {
        state.backlog = false;
        state.skip = false;
    } else if (waiting >= 15) {
        state.backlog = true;
    }
    if (state.backlog && waiting >= 30) {
        state.skip = true;
    }
    return state.skip;
}

// ahead is the picture's time past the reference key frame, and elapsed is the clock time since
// that frame was seen; early is how much sooner than its time the picture came. A wait of early
// minus 5 is given only for 11 to 199 ms: ahead 120 with elapsed 40 waits 75, while ahead 500 with
// elapsed 40 waits nothing.
uint64_t PacingWaitMs(int64_t ahead, uint64_t elapsed, bool backlog) {
    if (backlog || ahead <= 0 || static_cast<uint64_t>(ahead) <= elapsed) {
        return 0;
    }
    const uint64_t early = static_cast<uint64_t>(ahead) - elapsed;
    return early >= 11 && early <= 199 ? early - 5 : 0;
}

CStreamPipeline::CStreamPipeline(StreamPipelineOwner& owner, const platform::Clock& clock)
    : m_owner(owner), m_clock(clock) {}

CStreamPipeline::~CStreamPipeline() {
    Destroy();
}

void CStreamPipeline::Create() {
    // Create runs only once; the media clock marks it as done, and only Destroy clears it.
    if (m_mediaClock) {
        return;
    }
    // The queues' clock is never read: the viewer's queues carry no timestamps.
    m_mediaClock = std::make_unique<media::CMediaClock>(5);
    using Flavor = media::CPacketQueue::Flavor;
    m_audio.queue = std::make_unique<media::CPacketQueue>(m_mediaClock.get(), kAudioQueueBytes,
                                                          Flavor::kViewer);
    m_video.queue = std::make_unique<media::CPacketQueue>(m_mediaClock.get(), kVideoQueueBytes,
                                                          Flavor::kViewer);
    m_talk.queue =
        std::make_unique<media::CPacketQueue>(m_mediaClock.get(), kTalkQueueBytes, Flavor::kViewer);
}

int CStreamPipeline::Start(uint32_t format) {
    // Start needs Create first, refuses a second Start before Stop, and accepts only the three
    // output formats; each refusal returns 0 and starts no thread.
    if (!m_mediaClock || m_started.load() ||
        (format != kFourCCYuy2 && format != kFourCCBgra && format != kFourCCYv12)) {
        return 0;
    }
    m_format = format;
    // The wake event, which Stop set to break off a pacing wait, is reset so the new video thread
    // can wait again.
    m_wake.Reset();
    m_videoWaiting = 0;
    m_videoStarted = false;
    for (Lane* lane : {&m_talk, &m_audio, &m_video}) {
        // Clears the abort of an earlier Stop.
        lane->queue->Reset();
        lane->overflow = false;
        lane->queued = false;
    }
    // m_running is set before the threads exist, since each thread drops frames while it is false;
    // m_started comes last, so pushes are taken only once all three threads run.
    m_running = true;
    m_talk.thread = std::thread(&CStreamPipeline::TalkThread, this);
    m_audio.thread = std::thread(&CStreamPipeline::AudioThread, this);
    m_video.thread = std::thread(&CStreamPipeline::VideoThread, this);
    m_started = true;
    return 1;
}

void CStreamPipeline::Stop() {
    // exchange lets only one Stop through; clearing m_started first makes every later push return
    // 1 without queueing anything.
    if (!m_started.exchange(false)) {
        return;
    }
    m_running = false;
    // Wakes the video thread from a pacing wait so it sees m_running false and gets back to its
    // queue, where the abort ends it.
    m_wake.Set();
    for (Lane* lane : {&m_audio, &m_video, &m_talk}) {
        {
            // A push under way finishes first, so no commit after the abort undoes it.
            std::lock_guard<std::mutex> lock(lane->pushMutex);
            lane->queue->Abort();
        }
        if (lane->thread.joinable()) {
            lane->thread.join();
        }
    }
    // Frames left in the aborted queue were counted but never taken, so the count starts again
    // from zero.
    m_videoWaiting = 0;
}

void CStreamPipeline::Destroy() {
    // After Destroy the queues and the media clock are gone, so Start fails until Create runs
    // again; a second Destroy finds Stop already done and the queues already null.
    Stop();
    for (Lane* lane : {&m_audio, &m_video, &m_talk}) {
        if (lane->queue) {
            lane->queue->Close();
        }
        lane->queue.reset();
    }
    m_mediaClock.reset();
}

int CStreamPipeline::Push(Lane& lane, const MediaFrame& frame, const char* fullTrace) {
    const size_t length = FrameRecordBytes(frame);
    // The queue takes lengths as int, so a record longer than INT32_MAX is refused before anything
    // is reserved.
    if (length > INT32_MAX) {
        return 0;
    }
    uint8_t* room = lane.queue->Reserve(static_cast<int>(length), false, false);
    // A full queue drops the frame; overflow stays set until the lane's next successful push, and
    // IsBacklogged reads it for audio and video.
    if (room == nullptr) {
        lane.queued = false;
        lane.overflow = true;
        if (fullTrace != nullptr) {
            platform::NotepadTraceText(fullTrace);
        }
        return 0;
    }
    // A lane holds one medium, which its thread reads the record as. The record carries no
    // flags: their channel index is not the decoders' business.
    MediaFrame queued = frame;
    queued.medium = lane.medium;
    WriteFrameRecord(queued, room);
    lane.queue->Commit(static_cast<int>(length), 0);
    lane.queued = true;
    lane.overflow = false;
    return 1;
}

int CStreamPipeline::PushAudio(const MediaFrame& frame) {
    std::lock_guard<std::mutex> lock(m_audio.pushMutex);
    // The check runs under the lane's push lock, so Stop's abort cannot fall between it and the
    // commit. A frame offered while stopped is dropped but still reported as taken with 1.
    if (!m_started.load()) {
        return 1;
    }
    return Push(m_audio, frame, "AcmStream Audio Buffer Full\r\n");
}

int CStreamPipeline::PushVideo(const MediaFrame& frame) {
    std::lock_guard<std::mutex> lock(m_video.pushMutex);
    if (!m_started.load()) {
        return 1;
    }
    // The newest video time is kept for IsBacklogged even when the frame is refused below.
    m_lastVideoTime = frame.time;
    // Until a key frame arrives, and again after any lost frame, non-key frames are refused with
    // 0.
    if (frame.IsKey()) {
        m_videoStarted = true;
    } else if (!m_videoStarted.load()) {
        return 0;
    }
    // Counted before the video thread can take it: counted after, a frame taken at once would
    // leave the count one too high for good, and enough of those shed frames no queue holds.
    ++m_videoWaiting;
    if (Push(m_video, frame, "MpgStream Video Buffer Full\r\n") == 0) {
        --m_videoWaiting;
        // Decoding resumes at a key frame: the frames after a lost one cannot be decoded.
        m_videoStarted = false;
        return 0;
    }
    return 1;
}

int CStreamPipeline::PushTalk(const MediaFrame& frame) {
    std::lock_guard<std::mutex> lock(m_talk.pushMutex);
    if (!m_started.load()) {
        return 1;
    }
    // A full talk queue drops the frame without any trace.
    return Push(m_talk, frame, nullptr);
}

int CStreamPipeline::PushAudio(const uint8_t* record, size_t length) {
    // The raw record is parsed as this lane's medium; one that does not parse goes to RefuseRecord
    // and is never queued.
    const auto frame = ReadFrameRecordAs(m_audio.medium, record, length);
    return frame ? PushAudio(*frame) : RefuseRecord();
}

int CStreamPipeline::PushVideo(const uint8_t* record, size_t length) {
    const auto frame = ReadFrameRecordAs(m_video.medium, record, length);
    return frame ? PushVideo(*frame) : RefuseRecord();
}

int CStreamPipeline::PushTalk(const uint8_t* record, size_t length) {
    const auto frame = ReadFrameRecordAs(m_talk.medium, record, length);
    return frame ? PushTalk(*frame) : RefuseRecord();
}

bool CStreamPipeline::IsBacklogged(uint64_t time) const {
    // Example: newest pushed time 10000 and picture time 7500 differ by 2500, which is past 2000,
    // so the picture counts as backlogged. By time alone, a picture at or after the newest push
    // never is.
    const uint64_t last = m_lastVideoTime.load();
    return (last > time && last - time > kBacklogAheadMs) || m_audio.overflow.load() ||
           m_video.overflow.load();
}

template <class Handle>
void CStreamPipeline::Drain(Lane& lane, Handle handle) {
    for (;;) {
        uint8_t* data = nullptr;
        int length = 0;
        uint64_t timestamp = 0;
        // Blocks until a record or an abort comes; any other result is passed over without a
        // Release.
        const int got = lane.queue->Get(data, length, timestamp, true);
        if (got == media::CPacketQueue::kAborted) {
            return;
        }
        if (got != media::CPacketQueue::kRecord) {
            continue;
        }
        // The frame is handled before its record goes back to the queue; a record that does not
        // parse is released unhandled.
        if (const auto frame = ReadFrameRecordAs(lane.medium, data, static_cast<size_t>(length))) {
            handle(*frame);
        }
        lane.queue->Release(true);
    }
}

// ---- audio

void CStreamPipeline::AudioThread() {
    // After Stop clears m_running, records are still taken and released but not decoded, until the
    // abort ends the drain.
    Drain(m_audio, [this](const MediaFrame& frame) {
        if (m_running.load()) {
            DecodeAudio(frame);
        }
    });
    // The codec lasts only as long as the thread; zeroing the FourCC makes the first frame after
    // the next Start build a new one.
    m_audioCodec.reset();
    m_audioFourCC = 0;
}

void CStreamPipeline::DecodeAudio(const MediaFrame& frame) {
    const uint32_t fourcc = frame.fourcc;
    const int rate = frame.audio.rate;
    const int bits = frame.audio.format;
    const int channels = frame.audio.channels;
    // A format the camera left unnamed decodes to nothing playable.
    if (rate == 0 || bits == 0 || channels == 0) {
        return;
    }
    // A change of FourCC, rate, sample size or channel count builds a new decoder; Init is given
    // A-law for PCMA and mu-law for every other FourCC.
    if (!m_audioCodec || fourcc != m_audioFourCC || rate != m_audioRate || bits != m_audioBits ||
        channels != m_audioChannels) {
        m_audioCodec = std::make_unique<codec_audio_dec>(fourcc);
        m_audioFourCC = fourcc;
        m_audioRate = rate;
        m_audioBits = bits;
        m_audioChannels = channels;
        const int codecId = fourcc == kFourCCPcma ? kCodecIdALaw : kCodecIdMuLaw;
        if (!m_audioCodec->Init(codecId, bits, rate, channels)) {
            // Frames of this format are dropped until another format comes.
            m_audioCodec->Close();
        }
    }
    // The payload length is capped at INT32_MAX for DecodedAudioBytes; a result of zero means
    // there is nothing to decode.
    const size_t need = DecodedAudioBytes(
        fourcc, bits, static_cast<int>(std::min<size_t>(frame.payload.size(), INT32_MAX)));
    if (need == 0) {
        return;
    }
    // The PCM buffer only grows, so its size follows the largest frame seen since the thread
    // started.
    if (m_pcm.size() < need) {
        m_pcm.resize(need);
    }
    size_t bytes = 0;
    if (!m_audioCodec->Decode(frame.payload.data(), static_cast<int>(frame.payload.size()),
                              m_pcm.data(), m_pcm.size(), bytes)) {
        platform::NotepadTraceText("Audio decode failed\r\n");
        return;
    }
    // Stop may have begun during the decode; in that case the samples are not handed to the owner.
    if (bytes == 0 || !m_started.load()) {
        return;
    }
    // Decoded audio is passed as 16-bit samples at the frame's rate and channel count, pointing
    // into the reused PCM buffer.
    m_owner.OnDecodedAudio({static_cast<uint32_t>(rate), 16, static_cast<uint32_t>(bytes),
                            m_pcm.data(), static_cast<uint32_t>(channels)});
}

// ---- talk-back

void CStreamPipeline::TalkThread() {
    Drain(m_talk, [this](const MediaFrame& frame) {
        if (m_running.load()) {
            EncodeTalk(frame);
        }
    });
    m_talkCodec.reset();
    m_talkFourCC = 0;
}

void CStreamPipeline::EncodeTalk(const MediaFrame& frame) {
    const uint32_t fourcc = frame.fourcc;
    const int rate = frame.audio.rate;
    const int bits = frame.audio.format;
    const int law = frame.audio.law;
    const int channels = frame.audio.channels;
    // Only G.711 is encoded here: another back channel must not be sent G.711 bytes, and the
    // encoder reads 16-bit samples only.
    if ((fourcc != kFourCCG711 && fourcc != kFourCCPcmu && fourcc != kFourCCPcma) || bits != 16 ||
        rate == 0 || channels == 0) {
        return;
    }
    // The encoder is rebuilt when the FourCC, rate, sample size or law changes. PCMA encodes A-law
    // and PCMU mu-law; plain G711 follows the frame's law, using A-law unless the law is 1.
    if (!m_talkCodec || fourcc != m_talkFourCC || rate != m_talkRate || bits != m_talkBits ||
        law != m_talkLaw) {
        m_talkCodec = std::make_unique<codec_audio_enc>();
        m_talkFourCC = fourcc;
        m_talkRate = rate;
        m_talkBits = bits;
        m_talkLaw = law;
        const bool aLaw = fourcc == kFourCCPcma || (fourcc == kFourCCG711 && law != 1);
        m_talkCodec->Init(aLaw ? kCodecIdALaw : kCodecIdMuLaw, bits, rate, channels);
    }
    // One coded byte per 16-bit sample: 320 payload bytes give 160, and a payload under 2 bytes is
    // skipped.
    const size_t need = frame.payload.size() / 2;
    if (need == 0) {
        return;
    }
    if (m_coded.size() < need) {
        m_coded.resize(need);
    }
    size_t bytes = 0;
    if (!m_talkCodec->Encode(frame.payload.data(),
                             static_cast<int>(std::min<size_t>(frame.payload.size(), INT32_MAX)),
                             m_coded.data(), m_coded.size(), bytes) ||
        !m_started.load()) {
        return;
    }
    // Reached only when encoding succeeded and no Stop has begun.
    m_owner.TwoWaySend(m_coded.data(), bytes);
}

// ---- video

void CStreamPipeline::VideoThread() {
    // The skip state and the pacing reference start fresh with each thread, so nothing carries
    // over from before a Stop.
    m_skip = {};
    m_referenceSet = false;
    Drain(m_video, [this](const MediaFrame& frame) {
        // Takes one from the waiting count without going below zero, retrying when a push changed
        // it in the meantime; left is the count still queued behind this frame. Example: 31
        // waiting gives left 30, which skips during a backlog.
        uint32_t waiting = m_videoWaiting.load();
        while (waiting > 0 && !m_videoWaiting.compare_exchange_weak(waiting, waiting - 1)) {
        }
        const uint32_t left = waiting > 0 ? waiting - 1 : 0;
        // A skipped frame is dropped whole: the decoder never sees it.
        if (VideoSkipStep(m_skip, left) || !m_running.load()) {
            return;
        }
        DecodeVideo(frame);
    });
    CloseVideo();
}

void CStreamPipeline::DecodeVideo(const MediaFrame& frame) {
    const bool key = frame.IsKey();
    const int width = frame.video.width;
    const int height = frame.video.height;
    // The check uses the declared size, not the probed picture size, so a stream declared as 0 x 0
    // does not reopen its decoder on every frame.
    if (!m_videoCodec || frame.fourcc != m_videoFourCC || width != m_declaredWidth ||
        height != m_declaredHeight) {
        // Frames of a new format decode only from its first key frame.
        if (!key || !OpenVideo(frame.fourcc, width, height, frame)) {
            m_referenceSet = false;
            return;
        }
        // keyFrameCount names the group a frame belongs to: a key frame sets it, and a later
        // non-key frame must carry the same value to be decoded.
        m_keyFrameCount = frame.keyFrameCount;
    } else if (key) {
        m_keyFrameCount = frame.keyFrameCount;
    } else if (frame.keyFrameCount != m_keyFrameCount) {
        // It belongs to a group whose key frame never came.
        m_referenceSet = false;
        return;
    }

    // MJPG pictures go out as soon as they are decoded, with no reference; every other format
    // takes the time and the clock reading of each key frame as its reference.
    const bool paced = frame.fourcc != kFourCCMjpg;
    if (!paced) {
        m_referenceSet = false;
    } else if (key) {
        m_referenceSet = true;
        m_referenceTime = frame.time;
        m_referenceTick = m_clock.NowMs();
    }

    DecodedPicture picture;
    // Decodes into m_picture in the output format chosen at Start, passing the frame's time so the
    // picture comes back with its own time.
    if (!m_videoCodec->Decode(frame.payload.data(), frame.payload.size(), m_picture.data(),
                              m_format, picture, static_cast<int64_t>(frame.time))) {
        platform::NotepadTraceText("Video Decode Fail\r\n");
        return;
    }
    if (picture.format == 0) {
        return;  // held back for reordering: it comes out with a later frame
    }
    // Paced by the picture's own time: with B-frames it is not the time of the frame just taken.
    if (paced && m_referenceSet && picture.time != media::VideoDecoderCore::kNoTime &&
        !IsBacklogged(static_cast<uint64_t>(picture.time))) {
        // Casting the unsigned difference to signed makes a picture earlier than the reference
        // come out negative, and PacingWaitMs answers that with no wait.
        const auto ahead =
            static_cast<int64_t>(static_cast<uint64_t>(picture.time) - m_referenceTime);
        const uint64_t wait =
            PacingWaitMs(ahead, m_clock.NowMs() - m_referenceTick, m_skip.backlog);
        if (wait > 0) {
            // Stop sets m_wake, which ends this wait early; m_running is checked again so that a
            // stopping pipeline hands out no more pictures.
            m_wake.WaitFor(wait);
            if (!m_running.load()) {
                return;
            }
        }
    }
    if (!m_started.load()) {
        return;
    }
    PictureBlock block;
    block.picture = picture;
    // For YV12 no buffer or stride is filled in here and m_picture stays empty; other formats
    // point at m_picture, with the stride of the picture width.
    if (m_format != kFourCCYv12) {
        block.buffer = m_picture.data();
        block.stride = PictureStride(m_format, m_videoWidth);
    }
    m_owner.OnPicture(block);
}

bool CStreamPipeline::OpenVideo(uint32_t fourcc, int width, int height, const MediaFrame& key) {
    // The old decoder is closed first, so after any failure below no decoder is left and the next
    // frame must be a key frame that opens one.
    CloseVideo();
    if (VideoFourCC(fourcc) == 0) {
        return false;
    }
    int pictureWidth = width;
    int pictureHeight = height;
    if (width == 0 || height == 0) {
        // A stream whose description gives no size (an MPEG-4 object type the size reader does
        // not read, as every stream with B-frames is): the key frame's own.
        const uint32_t size = ProbePictureSize(fourcc, key.payload.data(), key.payload.size());
        // The probe packs the width into the high 16 bits and the height into the low 16:
        // 0x028001E0 gives 640 x 480.
        pictureWidth = static_cast<int>(size >> 16);
        pictureHeight = static_cast<int>(size & 0xFFFF);
    }
    auto codec = std::make_unique<codec_video_dec>(fourcc);
    if (!codec->Init(VideoCodecId(fourcc), pictureWidth, pictureHeight)) {
        return false;
    }
    // No picture buffer is allocated for YV12.
    if (m_format != kFourCCYv12) {
        // Bounded by the decoder's largest size, so this is at most 64 MiB.
        m_picture.assign(PictureBytes(m_format, pictureWidth, pictureHeight), 0);
    }
    m_videoCodec = std::move(codec);
    m_videoFourCC = fourcc;
    m_videoWidth = pictureWidth;
    m_videoHeight = pictureHeight;
    m_declaredWidth = width;
    m_declaredHeight = height;
    // Zeroed here; DecodeVideo sets it from the key frame right after a successful open.
    m_keyFrameCount = 0;
    return true;
}

void CStreamPipeline::CloseVideo() {
    m_videoCodec.reset();
    m_videoFourCC = 0;
    m_videoWidth = 0;
    m_videoHeight = 0;
    m_declaredWidth = 0;
    m_declaredHeight = 0;
    // shrink_to_fit hands the picture memory back instead of keeping the capacity of the last
    // size.
    m_picture.clear();
    m_picture.shrink_to_fit();
}

}  // namespace viewer
