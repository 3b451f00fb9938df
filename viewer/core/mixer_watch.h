#pragma once
// `MixerWatch`: the viewer's hold on the system's speaker and microphone volume lines, opened at
// program start and freed at exit. It only watches: it never changes a level or a mute.
#include <cstdint>
#include <memory>

#include "media/volume.h"

namespace viewer {

class MixerWatch {
public:
    // The sound server's default output and input.
    static MixerOpener DefaultMixer();

    explicit MixerWatch(MixerOpener openMixer = DefaultMixer());
    ~MixerWatch();
    MixerWatch(const MixerWatch&) = delete;
    MixerWatch& operator=(const MixerWatch&) = delete;

    // Opens the master output line and the first recording source that is a microphone; either
    // is left out when absent or unavailable.
    void Init();
    // Frees both lines, closing their mixers.
    void Release();

    // Null when absent.
    IVolume* Output() const { return m_output.get(); }
    IVolume* Input() const { return m_input.get(); }
    // The speaker's level in the mixer's units; -1 without an output line.
    int32_t SpeakerLevel() const;

private:
    MixerOpener m_openMixer;
    std::unique_ptr<IVolume> m_output;
    std::unique_ptr<IVolume> m_input;
};

}  // namespace viewer
