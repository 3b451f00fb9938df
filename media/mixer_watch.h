#pragma once
// The process's hold on the speakers' master line and the first microphone line, with the
// percent arithmetic page script uses. Percent arithmetic runs in 64 bits; a percent outside
// 0..100 is ignored, and a control whose range is empty reads as 0 %.
#include <cstdint>
#include <memory>

#include "media/volume.h"

namespace media {

struct MixerWatchOptions {
    // The control's page starts from full levels; Halvorin only watches and changes nothing.
    bool startAtFullLevels = false;
};

class MixerWatch {
public:
    // The sound server's default output and input, under the application's name.
    static MixerOpener DefaultMixer(const char* application);

    explicit MixerWatch(MixerOpener openMixer, MixerWatchOptions options = {});
    ~MixerWatch();
    MixerWatch(const MixerWatch&) = delete;
    MixerWatch& operator=(const MixerWatch&) = delete;

    // Opens the master output line and the first recording source that is a microphone; either
    // is left out when absent or unavailable.
    void Init(int notify);
    // Frees both lines, closing their mixers.
    void Release();

    // Null when absent.
    IVolume* Output() const { return m_output.get(); }
    IVolume* Input() const { return m_input.get(); }

    // The speaker's level in the mixer's units; -1 without an output line.
    int32_t SpeakerLevel() const;
    // 0 when the line is absent.
    int32_t SpeakerPercent() const { return Percent(m_output.get()); }
    int32_t MicPercent() const { return Percent(m_input.get()); }
    // Nothing when the line is absent or percent is outside 0..100.
    void SetSpeakerPercent(int32_t percent) { SetPercent(m_output.get(), percent); }
    void SetMicPercent(int32_t percent) { SetPercent(m_input.get(), percent); }

private:
    static int32_t Percent(IVolume* line);
    static void SetPercent(IVolume* line, int32_t percent);
    // The line when available (with its change sink), else nothing.
    std::unique_ptr<IVolume> Kept(std::unique_ptr<IVolume> line);

    MixerOpener m_openMixer;
    MixerWatchOptions m_options;
    std::unique_ptr<IVolume> m_output;
    std::unique_ptr<IVolume> m_input;
};

}  // namespace media
