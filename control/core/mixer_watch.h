#pragma once
// The speaker and microphone levels in percent, as page script reads and sets them. Creating the
// watch's lines (Init) turns both up to 100 %, on purpose: the page starts from full levels.
#include <cstdint>

#include "media/mixer_watch.h"

namespace control {

class CMixerWatch {
public:
    // The sound server's default output and input.
    static MixerOpener DefaultMixer() { return media::MixerWatch::DefaultMixer("Kestrin_Web"); }

    explicit CMixerWatch(MixerOpener openMixer = DefaultMixer())
        : m_watch(std::move(openMixer), {.startAtFullLevels = true}) {}

    int Init(int notify) {
        m_watch.Init(notify);
        return 1;
    }
    // 0 when the line is absent.
    int32_t GetSpeakerPercent() { return m_watch.SpeakerPercent(); }
    int32_t GetMicPercent() { return m_watch.MicPercent(); }
    // Nothing when the line is absent or percent is outside 0..100.
    void SetSpeakerPercent(int32_t percent) { m_watch.SetSpeakerPercent(percent); }
    void SetMicPercent(int32_t percent) { m_watch.SetMicPercent(percent); }
    // Deletes both lines, closing their mixers.
    void Release() { m_watch.Release(); }

private:
    media::MixerWatch m_watch;
};

}  // namespace control
