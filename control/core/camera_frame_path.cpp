/*
 * Stamps raw audio and video frames in the channel's buffers with a header and hands them to the
 * sink. OnVideo drops frames until the first key frame, probes the picture size from key frames,
 * takes presentation times from a PresentationClock, keeps them for the rate window and counts
 * frames and bits per wall second. OnAudio reuses the last video frame's times through atomics, so
 * audio is dropped until a video frame has been stamped. Reset returns all of this to the state of
 * a new connection.
 */
#include "control/core/camera_frame_path.h"

#include <algorithm>

#include "control/core/codec_header.h"
#include "control/core/media_frame.h"

namespace control {

namespace {

constexpr uint32_t kKeyFrame = 1;
// How much of the stream the frame rate looks back on, in presentation time.
constexpr uint64_t kRateWindowMs = 2000;

}  // namespace

CameraFramePath::CameraFramePath(int channel, ChannelSink& sink, const CameraServices& services)
    : m_channel(channel), m_sink(sink), m_services(services) {}

// With m_videoStamped false, audio waits again for a video frame of the new connection.
void CameraFramePath::Reset() {
    m_lastVideoWall = 0;
    m_lastVideoPts = 0;
    m_videoStamped = false;
    m_keyFrames = 0;
    m_width = m_height = m_sizeWord = m_videoFourcc = 0;
    m_probedConfig.clear();
    m_clock = PresentationClock{};
    m_statWall = 0;
    m_statCounted = false;
    m_statFrames = m_statBits = 0;
    m_statReported = false;
    m_rateFirst = m_rateCount = 0;
}

void CameraFramePath::OnAudio(uint8_t* buffer, size_t capacity, const StreamFrameInfo& info) {
    const uint32_t length = info.word[2];
    // The length must fit behind the header: a capacity of 32,048 allows at most 32,000 bytes.
    if (!m_videoStamped.load(std::memory_order_acquire) || capacity < kFrameHeaderBytes ||
        length > capacity - kFrameHeaderBytes) {
        return;
    }
    MediaFrame frame;
    frame.medium = Medium::kAudio;
    frame.kind = static_cast<uint16_t>(info.word[3] & 0xFFFF);
    frame.fourcc = info.word[0];
    frame.audio.format = 16;
    // word[3] holds the kind in its low 16 bits and the sample rate in its high 16. For 0x1F400001
    // that is kind 1 at rate 8000.
    frame.audio.rate = static_cast<uint16_t>(info.word[3] >> 16);
    frame.channel = static_cast<uint8_t>(m_channel);
    // These relaxed loads follow the acquire load of m_videoStamped, which pairs with the release
    // store in OnVideo. The first audio frame therefore sees times at least as new as the first
    // stamped video frame.
    frame.wallTimeMs = m_lastVideoWall.load(std::memory_order_relaxed);
    frame.time = m_lastVideoPts.load(std::memory_order_relaxed);
    frame.payload = {buffer + kFrameHeaderBytes, length};
    WriteFrameHeader(frame, std::span<uint8_t, kMediaHeaderBytes>(buffer, kMediaHeaderBytes));
    m_sink.DeliverFrame(m_channel, buffer);
}

void CameraFramePath::OnVideo(uint8_t* buffer, size_t capacity, const StreamFrameInfo& info) {
    const uint32_t length = info.word[2];
    if (capacity < kFrameHeaderBytes || length > capacity - kFrameHeaderBytes) {
        return;
    }
    const bool key = info.word[3] == kKeyFrame;
    // Before any key frame, each other frame is reported as a null delivery and dropped.
    if (key) {
        ++m_keyFrames;
    } else if (m_keyFrames == 0) {
        m_sink.DeliverFrame(m_channel, nullptr);
        return;
    }
    const uint8_t* payload = buffer + kFrameHeaderBytes;
    if (key) {
        ProbeSize(info.word[0], payload, length);
    }
    const uint64_t wall = m_services.nowMs();
    // The clock turns the camera's stamp in word[1] into a presentation time and flags a restarted
    // time line.
    const PresentationStamp stamp = NextPresentationTime(m_clock, info.word[1], wall);
    MediaFrame frame;
    frame.medium = Medium::kVideo;
    frame.kind = static_cast<uint16_t>(info.word[3] & 0xFFFF);
    frame.fourcc = info.word[0];
    frame.video = {static_cast<uint16_t>(m_width), static_cast<uint16_t>(m_height)};
    frame.channel = static_cast<uint8_t>(m_channel);
    frame.discontinuity = stamp.restarted;
    frame.keyFrameCount = m_keyFrames;
    frame.wallTimeMs = wall;
    frame.time = stamp.ptsMs;
    frame.payload = {payload, length};
    WriteFrameHeader(frame, std::span<uint8_t, kMediaHeaderBytes>(buffer, kMediaHeaderBytes));
    // The times are stored before the release store of m_videoStamped, so the audio thread sees
    // them once it sees the flag.
    m_lastVideoWall.store(wall, std::memory_order_relaxed);
    m_lastVideoPts.store(stamp.ptsMs, std::memory_order_relaxed);
    m_videoStamped.store(true, std::memory_order_release);
    m_sink.DeliverFrame(m_channel, buffer);
    // A new time line: the old times say nothing about the new ones.
    if (stamp.restarted) {
        m_rateFirst = m_rateCount = 0;
    }
    // The oldest frames leave once they lie outside the window, or to make room.
    while (m_rateCount > 0 &&
           (m_rateCount == kRateFrames || m_ratePts[m_rateFirst] + kRateWindowMs < stamp.ptsMs)) {
        m_rateFirst = (m_rateFirst + 1) % kRateFrames;
        --m_rateCount;
    }
    // The slot just after the newest held frame, wrapping at 128.
    m_ratePts[(m_rateFirst + m_rateCount++) % kRateFrames] = stamp.ptsMs;
    Count(wall, length);
}

void CameraFramePath::ProbeSize(uint32_t fourcc, const uint8_t* payload, uint32_t length) {
    // Probing opens a decoder: once, and again only when a key frame carries another
    // configuration (the camera's picture size was changed).
    const std::span<const uint8_t> config(payload, CodecHeaderLength(fourcc, payload, length));
    // An empty configuration never counts as a different one, so frames without it keep the last
    // size.
    const bool otherConfig =
        !config.empty() &&
        !std::equal(config.begin(), config.end(), m_probedConfig.begin(), m_probedConfig.end());
    // Skipped when a size is known and the configuration is unchanged, or when no probe service is
    // set.
    if ((m_sizeWord != 0 && !otherConfig) || !m_services.probeVideoSize) {
        return;
    }
    const uint32_t size = m_services.probeVideoSize(fourcc, payload, length);
    if (size == 0) {
        return;
    }
    m_probedConfig.assign(config.begin(), config.end());
    const bool first = m_sizeWord == 0;
    const bool resized = size != m_sizeWord;
    const bool retagged = fourcc != m_videoFourcc;
    m_sizeWord = size;
    m_videoFourcc = fourcc;
    // The size word holds the width in its high 16 bits and the height in its low 16: 0x07800438
    // gives 1920 by 1080.
    m_width = size >> 16;
    m_height = size & 0xFFFF;
    // The sink gets the members' addresses, so the values live in the members rather than on the
    // stack.
    if (first || resized) {
        m_sink.StatusNotice(m_channel, 2, reinterpret_cast<uintptr_t>(&m_sizeWord));
    }
    if (first || retagged) {
        m_sink.StatusNotice(m_channel, 5, reinterpret_cast<uintptr_t>(&m_videoFourcc));
    }
}

std::optional<uint32_t> CameraFramePath::StampedRate() const {
    if (m_rateCount < 2) {
        return std::nullopt;
    }
    // Reordered frames are stamped out of order: the span runs from the earliest to the latest.
    uint64_t earliest = m_ratePts[m_rateFirst];
    uint64_t latest = earliest;
    for (size_t i = 1; i < m_rateCount; ++i) {
        const uint64_t pts = m_ratePts[(m_rateFirst + i) % kRateFrames];
        earliest = std::min(earliest, pts);
        latest = std::max(latest, pts);
    }
    const uint64_t span = latest - earliest;
    if (span == 0) {
        return std::nullopt;
    }
    // The rate is the frame count minus one over the span, rounded: 26 stamps spanning 1000 ms
    // give (25·1000 + 500)/1000 = 25.
    return static_cast<uint32_t>(((m_rateCount - 1) * 1000 + span / 2) / span);
}

void CameraFramePath::Count(uint64_t wallMs, uint32_t length) {
    // Frames in the same wall second accumulate, as 1000 and 1999 both fall in second 1.
    if (m_statCounted && wallMs / 1000 == m_statWall / 1000) {
        ++m_statFrames;
        m_statBits += 8 * length;
        return;
    }
    if (m_statCounted) {
        if (!m_statReported) {
            // The first second is a partial one: its figures would mislead.
            m_statFrames = m_statBits = 0;
            m_statReported = true;
        }
        // The camera's rate, not the arrivals': frames late or in bursts fall into the wrong
        // second. Only frames the camera left unstamped are counted as they came.
        m_reportFrames = m_statFrames == 0 ? 0 : StampedRate().value_or(m_statFrames);
        m_reportBits = m_statBits;
        // The reported values stay in m_reportFrames and m_reportBits until the next second's
        // report.
        m_sink.StatusNotice(m_channel, 3, reinterpret_cast<uintptr_t>(&m_reportFrames));
        m_sink.StatusNotice(m_channel, 4, reinterpret_cast<uintptr_t>(&m_reportBits));
    }
    // The frame that crossed into the new second starts that second's count.
    m_statFrames = 1;
    m_statBits = 8 * length;
    m_statWall = wallMs;
    m_statCounted = true;
}

}  // namespace control
