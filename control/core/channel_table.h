#pragma once
// The video window's picture of its connection: a copy of the connection's status block and one
// record per channel with the figures and events the overlay shows. Reports arrive on the
// streaming library's connect, frame and event threads while the pipeline's video thread reads
// channel 0, so the records live in a fixed array that is never reallocated, and every field is
// a word of its own that readers may take without a lock.
#include <array>
#include <atomic>
#include <cstdint>

#include "control/core/camera_settings.h"

namespace control {

struct CameraStatusBlock;

// A plain copy of one ChannelRecord, for readers.
struct ChannelFigures {
    uint32_t up = 0;
    uint32_t pictureSize = 0;  // width << 16 | height
    uint32_t framesPerSecond = 0;
    uint32_t bitsPerSecond = 0;
    uint32_t fourcc = 0;
    uint32_t recordedMedia = 0;  // bit 0 audio written, bit 1 video written
    uint32_t recordPlan = 0;     // bit 0 audio, bit 1 video
    uint32_t motion = 0;
    uint32_t sensor = 0;
    uint32_t relay = 0;
    bool operator==(const ChannelFigures&) const = default;
};

struct ChannelRecord {
    std::atomic<uint32_t> up{0};
    std::atomic<uint32_t> pictureSize{0};
    std::atomic<uint32_t> framesPerSecond{0};
    std::atomic<uint32_t> bitsPerSecond{0};
    std::atomic<uint32_t> fourcc{0};
    std::atomic<uint32_t> recordedMedia{0};
    std::atomic<uint32_t> recordPlan{0};
    std::atomic<uint32_t> motion{0};
    std::atomic<uint32_t> sensor{0};
    std::atomic<uint32_t> relay{0};

    ChannelFigures Figures() const;
    void Clear();
};

struct ConnectionStatus {
    std::atomic<uint32_t> active{0};
    std::atomic<uint32_t> channelCount{0};
    std::array<std::atomic<uint8_t>, kMaxCameraChannels> audio{};
    std::array<std::atomic<uint8_t>, kMaxCameraChannels> connected{};
};

// Status report codes as the connection sends them.
enum StatusCode : uint32_t {
    kStatusConnect = 0,
    kStatusReconnect = 1,
    kStatusPictureSize = 2,
    kStatusFrameRate = 3,
    kStatusBitRate = 4,
    kStatusFourCC = 5,
    kStatusMotion = 8,
    kStatusSensor = 9,
    kStatusRelay = 10,
    kStatusError = 17,
};

class ChannelTable {
public:
    // Applies one status report; true when the window's data changed. value is the report's
    // argument: the status block (0, 1), a word (2-8) or a {mask, state} pair (9, 10); null
    // stands for 0 where a word is expected and for no change where a block or pair is.
    bool Apply(uint32_t code, uint32_t channel, uintptr_t value);
    // The same reports typed: a connect or reconnect result; a figure of a channel (2-5) or its
    // motion (8); the sensor (9) or relay (10) bits of mask taking state's values.
    bool ApplyStatus(const CameraStatusBlock& block);
    bool SetFigure(uint32_t code, uint32_t channel, uint32_t value);
    bool ApplyInput(uint32_t code, uint32_t mask, uint32_t state);

    // Window thread, while no report can arrive.
    void SizeTo(uint32_t count);
    void Reset();

    const ConnectionStatus& Status() const { return m_status; }
    bool Active() const { return m_active.load() != 0; }
    uint32_t Count() const { return m_count.load(); }
    // A zero record for a channel the table does not hold.
    ChannelFigures Figures(uint32_t channel) const;
    ChannelRecord* Record(uint32_t channel);
    uint32_t SensorKnown() const { return m_sensorKnown.load(); }
    uint32_t SensorState() const { return m_sensorState.load(); }
    uint32_t RelayKnown() const { return m_relayKnown.load(); }
    uint32_t RelayState() const { return m_relayState.load(); }

private:
    bool SetWord(uint32_t channel, std::atomic<uint32_t> ChannelRecord::*field, uint32_t word);
    bool ApplyBits(uint32_t mask, uint32_t state, std::atomic<uint32_t>& known,
                   std::atomic<uint32_t>& current, std::atomic<uint32_t> ChannelRecord::*field);

    ConnectionStatus m_status;
    std::atomic<uint32_t> m_active{0};
    std::atomic<uint32_t> m_sensorKnown{0};
    std::atomic<uint32_t> m_sensorState{0};
    std::atomic<uint32_t> m_relayKnown{0};
    std::atomic<uint32_t> m_relayState{0};
    std::atomic<uint32_t> m_count{0};
    std::array<ChannelRecord, kMaxCameraChannels> m_records;
};

}  // namespace control
