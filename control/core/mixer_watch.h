#pragma once
// The speaker and microphone levels in percent, as page script reads and sets them. Creating the
// watch's lines (Init) turns both up to 100 %, on purpose: the page starts from full levels.
// Percent arithmetic runs in 64 bits; a percent outside 0..100 is ignored, and a control whose
// range is empty reads as 0 %.
#include <cstdint>
#include <memory>

#include "media/volume.h"

namespace control {

class CMixerWatch {
public:
    // The sound server's default output and input.
    static MixerOpener DefaultMixer();

    explicit CMixerWatch(MixerOpener openMixer = DefaultMixer());
    ~CMixerWatch();
    CMixerWatch(const CMixerWatch&) = delete;
    CMixerWatch& operator=(const CMixerWatch&) = delete;

    int Init(int notify);
    // 0 when the line is absent.
    int32_t GetSpeakerPercent();
    int32_t GetMicPercent();
    // Nothing when the line is absent or percent is outside 0..100.
    void SetSpeakerPercent(int32_t percent);
    void SetMicPercent(int32_t percent);
    // Deletes both lines, closing their mixers.
    void Release();

private:
    static int32_t GetPercent(IVolume* line);
    static void SetPercent(IVolume* line, int32_t percent);

    MixerOpener m_openMixer;
    std::unique_ptr<IVolume> m_output;
    std::unique_ptr<IVolume> m_input;
};

}  // namespace control
