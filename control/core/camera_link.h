#pragma once
// The records a camera connection shows its owner: the status block read with every connect
// result, and the talk-back format the camera offers.
#include <atomic>
#include <cstdint>

namespace control {

struct CameraStatusBlock {
    std::atomic<uint32_t> active{0};
    uint32_t channelCount = 0;
    std::atomic<uint8_t>* audio = nullptr;      // one byte per channel
    std::atomic<uint8_t>* connected = nullptr;  // one byte per channel
};

struct TwoWayFormat {
    uint32_t channels = 1;
    uint32_t clockRate = 8000;
    uint32_t bitsPerSample = 16;
    uint32_t fourcc = 0x31313767;  // "g711"
    uint32_t parameter = 1;
};

}  // namespace control
