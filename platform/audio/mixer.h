#pragma once
// The system's volume controls as the mixer line classes see them: the default output's master
// volume, and the recording sources of the default input, one of which may be the microphone.
// A real backend works on the sound server's default sink and its sources; a scripted fake
// stands in for unit tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

enum class LineKind { kOutput, kSource };

struct MixerLine {
    LineKind kind = LineKind::kOutput;
    std::string name;
    uint32_t channels = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t steps = 0;
    bool disabled = false;
    bool microphone = false;
};

class MixerDevice {
public:
    virtual ~MixerDevice() = default;
    // nullopt when there is no output or its volume cannot be read.
    virtual std::optional<MixerLine> OutputLine() = 0;
    // nullopt when there is no recording side at all; otherwise its sources in a fixed order.
    virtual std::optional<std::vector<MixerLine>> RecordingSources() = 0;
    // The first channel's value; nullopt on failure.
    virtual std::optional<int64_t> GetVolume(const MixerLine& line) = 0;
    // Every channel of the line to value.
    virtual bool SetVolume(const MixerLine& line, int64_t value) = 0;
    virtual bool SetMute(const MixerLine& line, bool mute) = 0;
};

}  // namespace platform::audio
