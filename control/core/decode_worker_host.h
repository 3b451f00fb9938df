#pragma once
// What a decode worker sees of its pipeline: the owner's answers (their defaults while the
// pipeline is stopped), where its results go, and the few pipeline flags a worker reads.
#include <cstdint>

namespace media {
struct PcmBlock;
struct PictureDesc;
}  // namespace media

namespace control {

class DecodeWorkerHost {
public:
    virtual bool AskClockMode() = 0;
    virtual bool AskKeyFramesOnly() = 0;
    virtual bool AskDecodeOn() = 0;
    virtual double AskSpeed() = 0;
    virtual uint32_t AskBusyLimit() = 0;
    virtual bool AskKeepDecoderOpen() = 0;

    // Sound is being queued and the owner's last answer at an audio push asked for clock pacing:
    // the video worker then reads pictures at their time.
    virtual bool AudioPaced() const = 0;
    // The next video push flushes both queues first.
    virtual void MarkVideoOverflow() = 0;
    virtual void Trace(const char* message) = 0;

    virtual void DeliverAudio(const media::PcmBlock& block, uint32_t fillPercent) = 0;
    virtual void DeliverPicture(const media::PictureDesc& picture, uint32_t fillPercent) = 0;

protected:
    ~DecodeWorkerHost() = default;
};

}  // namespace control
