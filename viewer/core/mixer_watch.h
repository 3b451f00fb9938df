#pragma once
// `MixerWatch`: the viewer's hold on the system's speaker and microphone volume lines, opened at
// program start and freed at exit. It only watches: it never changes a level or a mute.
#include <cstdint>

#include "media/mixer_watch.h"

namespace viewer {

class MixerWatch {
public:
    // The sound server's default output and input.
    static MixerOpener DefaultMixer() { return media::MixerWatch::DefaultMixer("Halvorin"); }

    explicit MixerWatch(MixerOpener openMixer = DefaultMixer()) : m_watch(std::move(openMixer)) {}

    // Opens the master output line and the first recording source that is a microphone; either
    // is left out when absent or unavailable.
    void Init() { m_watch.Init(0); }
    // Frees both lines, closing their mixers.
    void Release() { m_watch.Release(); }

    // Null when absent.
    IVolume* Output() const { return m_watch.Output(); }
    IVolume* Input() const { return m_watch.Input(); }
    // The speaker's level in the mixer's units; -1 without an output line.
    int32_t SpeakerLevel() const { return m_watch.SpeakerLevel(); }

private:
    media::MixerWatch m_watch;
};

}  // namespace viewer
