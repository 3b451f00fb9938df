#pragma once
// What a camera connection tells its owner, on the streaming library's threads and the
// watchdog's. Channels count from 0; what a notice hands over is valid during the call only.
#include <cstdint>
#include <string_view>

#include "control/core/camera_link.h"
#include "control/core/media_frame.h"

namespace control {

class CameraOwner {
public:
    virtual ~CameraOwner() = default;

    // A frame of channel: video always, audio when the settings ask for it.
    virtual void OnFrame(uint32_t channel, const MediaFrame& frame) = 0;
    // The first connect of channel ended (up, failed, or given up): status tells which channels
    // are up now.
    virtual void OnConnectResult(uint32_t channel, const CameraStatusBlock& status) = 0;
    // A reconnect of channel ended.
    virtual void OnReconnectResult(uint32_t channel, const CameraStatusBlock& status) = 0;
    // Why a connect of channel failed: the streaming library's code and text. Its result follows.
    virtual void OnConnectError(uint32_t channel, uint32_t libraryCode, std::string_view text) = 0;
    // Channel figures: width << 16 | height, frames and bits of the last second, the FourCC.
    virtual void OnPictureSize(uint32_t channel, uint32_t size) = 0;
    virtual void OnFrameRate(uint32_t channel, uint32_t framesPerSecond) = 0;
    virtual void OnBitRate(uint32_t channel, uint32_t bitsPerSecond) = 0;
    virtual void OnCodec(uint32_t channel, uint32_t fourcc) = 0;
    // The camera's events: motion per channel; the sensor and relay inputs, whose bits in mask
    // now have state's values.
    virtual void OnMotion(uint32_t channel, uint32_t motion) = 0;
    virtual void OnSensor(uint32_t mask, uint32_t state) = 0;
    virtual void OnRelay(uint32_t mask, uint32_t state) = 0;
};

}  // namespace control
