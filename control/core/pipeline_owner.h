#pragma once
// What the playback pipeline asks its owner and tells it. Everything arrives on the pipeline's
// threads (the workers, and the audio push for ClockMode): answers must not block, and what a
// notice hands over is valid during the call only. id is the one the pipeline was started with.
#include <cstdint>

namespace media {
struct PcmBlock;
struct PictureDesc;
}  // namespace media

namespace control {

class PipelineOwner {
public:
    virtual ~PipelineOwner() = default;

    // Audio and video are paced by the media clock.
    virtual bool ClockMode(uint32_t id) = 0;
    // Decode key frames only (asked only while ClockMode answers false).
    virtual bool KeyFramesOnly(uint32_t id) = 0;
    // False: frames are taken and dropped.
    virtual bool DecodeOn(uint32_t id) = 0;
    // Clock mode needs exactly 1.0.
    virtual double PlaySpeed(uint32_t id) = 0;
    // Highest fill percentage of the video queue before a frame counts as late, 0 = none.
    virtual uint32_t BusyLimit(uint32_t id) = 0;
    // Keep the video decoder open while its queue is idle.
    virtual bool KeepDecoderOpen(uint32_t id) = 0;

    // Decoded sound; fillPercent is the audio queue's.
    virtual void OnAudio(uint32_t id, const media::PcmBlock& block, uint32_t fillPercent) = 0;
    // A decoded picture; fillPercent is the video queue's.
    virtual void OnPicture(uint32_t id, const media::PictureDesc& picture,
                           uint32_t fillPercent) = 0;
};

}  // namespace control
