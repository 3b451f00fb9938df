#pragma once
// The two mixer lines the control uses: the default output's master volume and one recording
// source of the default input (the microphone), each holding the mixer open while it lives.
#include <optional>

#include "media/volume.h"

namespace media {

// The common part of both lines: the mixer, the line and its volume control's range.
class MixerLineVolume : public IVolume {
public:
    bool IsAvailable() override { return m_available; }
    int32_t GetStepCount() override { return m_available ? m_steps : -1; }
    int32_t GetMinimum() override { return m_available ? m_minimum : -1; }
    int32_t GetMaximum() override { return m_available ? m_maximum : -1; }
    int32_t GetCurrent() override;
    void SetCurrent(int32_t value) override;
    void SetChangeSink(ChangeSink sink, uintptr_t parameter) override;

protected:
    // Keeps the mixer and the line when there is one; else closes the mixer again.
    void Adopt(std::shared_ptr<platform::audio::MixerDevice> mixer,
               const std::optional<platform::audio::MixerLine>& line);

    std::shared_ptr<platform::audio::MixerDevice> m_mixer;
    bool m_lineReady = false;
    bool m_available = false;
    platform::audio::MixerLine m_line;
    int32_t m_minimum = -1;
    int32_t m_maximum = -1;
    int32_t m_steps = -1;
    ChangeSink m_sink = nullptr;
    uintptr_t m_sinkParameter = 0;
};

class CVolumeOutMaster : public MixerLineVolume {
public:
    CVolumeOutMaster(const MixerOpener& openMixer, int notify);
    // Unmutes (Enable) or mutes (Disable) the output.
    void Enable() override;
    void Disable() override;
};

class CVolumeInXXX : public MixerLineVolume {
public:
    CVolumeInXXX(const MixerOpener& openMixer, uint32_t sourceIndex, int notify);
    // Unmutes the source; Disable leaves it as it is.
    void Enable() override;
    void Disable() override {}

private:
    [[maybe_unused]] uint32_t m_sourceIndex = 0;  // which recording source this line is
};

// Calls callback(index, line, parameter) for each recording source until it returns false.
// False when there is no mixer or no recording side.
using RecordingSourceCallback = bool (*)(uint32_t index, const platform::audio::MixerLine& line,
                                         uintptr_t parameter);
bool EnumRecordingSources(const MixerOpener& openMixer, RecordingSourceCallback callback,
                          uintptr_t parameter);

// The index of the first recording source that is a microphone, or -1.
int64_t FirstMicrophoneSource(const MixerOpener& openMixer);

// A change sink for lines whose changes nobody follows.
void IgnoreVolumeChange(uint32_t control, uintptr_t parameter);

}  // namespace media
