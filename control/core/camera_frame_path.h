#pragma once
// One channel's frames on their way to the connection: the 48-byte header written in front of
// each audio and video frame, with wall and presentation times, the key-frame gate, the picture
// probe and the per-second video figures (the frame rate as the frames' own stamps tell it).
// Audio and video arrive on their own threads.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "control/core/camera_services.h"
#include "control/core/channel_sink.h"
#include "control/core/presentation_clock.h"
#include "stream_records.h"
#include "streaming/media/fourcc.h"

namespace control {

// The control's names for the streaming library's tags.
inline constexpr uint32_t kFourCcH264 = streaming::kFourCCH264;
inline constexpr uint32_t kFourCcG711 = streaming::kFourCCG711;
inline constexpr uint32_t kFourCcPcmu = streaming::kFourCCPcmu;
inline constexpr size_t kFrameHeaderBytes = sizeof(MEDIA_FRAME_HEADER);

// 1 audio, 2 video, 3 metadata, 0 none: the codec table's class.
using streaming::ClassifyFourCC;

class CameraFramePath {
public:
    CameraFramePath(int channel, ChannelSink& sink, const CameraServices& services);

    // buffer holds the header's 48 bytes and then the frame of info.word[2] bytes.
    void OnAudio(uint8_t* buffer, size_t capacity, const StreamFrameInfo& info);
    void OnVideo(uint8_t* buffer, size_t capacity, const StreamFrameInfo& info);
    // A new connection: picture size, key frames, times and figures start over. Only while no
    // frame arrives.
    void Reset();

private:
    void Count(uint64_t wallMs, uint32_t length);
    // The picture size of a key frame, told to the sink when it is new.
    void ProbeSize(uint32_t fourcc, const uint8_t* payload, uint32_t length);
    // Frames per second as the camera stamped the recent frames; nullopt when their
    // presentation times cannot tell (fewer than two, or all alike).
    std::optional<uint32_t> StampedRate() const;

    const int m_channel;
    ChannelSink& m_sink;
    const CameraServices& m_services;

    // Written by the video thread, read by the audio thread.
    std::atomic<uint64_t> m_lastVideoWall{0};
    std::atomic<uint64_t> m_lastVideoPts{0};
    std::atomic<bool> m_videoStamped{false};

    // Video thread only.
    uint32_t m_keyFrames = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_sizeWord = 0;
    uint32_t m_videoFourcc = 0;
    std::vector<uint8_t> m_probedConfig;  // the configuration the size was probed from
    PresentationClock m_clock;
    uint64_t m_statWall = 0;
    bool m_statCounted = false;
    uint32_t m_statFrames = 0;
    uint32_t m_statBits = 0;
    bool m_statReported = false;
    uint32_t m_reportFrames = 0;
    uint32_t m_reportBits = 0;
    // The presentation times of the recent frames, oldest first, since the last restart of
    // the time line.
    static constexpr size_t kRateFrames = 128;
    std::array<uint64_t, kRateFrames> m_ratePts{};
    size_t m_rateFirst = 0;
    size_t m_rateCount = 0;
};

}  // namespace control
