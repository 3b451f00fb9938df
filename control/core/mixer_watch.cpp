/*
 * Keeps the speaker and microphone volume lines that a page reads and sets in percent, mapping
 * each line's raw minimum-to-maximum range onto 0..100. Init drops any earlier lines, then opens
 * the output and the first microphone source through the given opener. It keeps only the lines
 * that report themselves available and sets each to 100; a missing line reads 0 and ignores sets.
 */
#include "control/core/mixer_watch.h"

#include "media/volume_lines.h"
#include "platform/audio/pulse_mixer.h"

namespace control {

MixerOpener CMixerWatch::DefaultMixer() {
    return [] { return platform::audio::OpenPulseMixer("Kestrin_Web"); };
}

CMixerWatch::CMixerWatch(MixerOpener openMixer) : m_openMixer(std::move(openMixer)) {}

CMixerWatch::~CMixerWatch() {
    Release();
}

// Returns 1 whether or not either line opened.
int CMixerWatch::Init(int notify) {
    Release();
    m_output = std::make_unique<CVolumeOutMaster>(m_openMixer, notify);
    if (m_output->IsAvailable()) {
        m_output->SetChangeSink(IgnoreVolumeChange, reinterpret_cast<uintptr_t>(this));
        SetPercent(m_output.get(), 100);
    } else {
        m_output.reset();
    }
    // A negative index means there is no microphone source, which leaves m_input empty.
    const int64_t microphone = FirstMicrophoneSource(m_openMixer);
    if (microphone >= 0) {
        m_input =
            std::make_unique<CVolumeInXXX>(m_openMixer, static_cast<uint32_t>(microphone), notify);
        if (m_input->IsAvailable()) {
            m_input->SetChangeSink(IgnoreVolumeChange, reinterpret_cast<uintptr_t>(this));
            SetPercent(m_input.get(), 100);
        } else {
            m_input.reset();
        }
    }
    return 1;
}

int32_t CMixerWatch::GetSpeakerPercent() {
    return GetPercent(m_output.get());
}

int32_t CMixerWatch::GetMicPercent() {
    return GetPercent(m_input.get());
}

void CMixerWatch::SetSpeakerPercent(int32_t percent) {
    SetPercent(m_output.get(), percent);
}

void CMixerWatch::SetMicPercent(int32_t percent) {
    SetPercent(m_input.get(), percent);
}

void CMixerWatch::Release() {
    m_output.reset();
    m_input.reset();
}

int32_t CMixerWatch::GetPercent(IVolume* line) {
    if (line == nullptr) {
        return 0;
    }
    const int64_t minimum = line->GetMinimum();
    const int64_t maximum = line->GetMaximum();
    const int64_t current = line->GetCurrent();
    // An empty or inverted range, or a level below the minimum, reads 0; a level at or above the
    // maximum reads 100. For example, range 0..65535 at 32768 gives 3276800 / 65535 = 50,
    // truncated.
    if (maximum <= minimum || current < minimum) {
        return 0;
    }
    if (current >= maximum) {
        return 100;
    }
    return static_cast<int32_t>((current - minimum) * 100 / (maximum - minimum));
}

void CMixerWatch::SetPercent(IVolume* line, int32_t percent) {
    if (line == nullptr || percent < 0 || percent > 100) {
        return;
    }
    const int64_t minimum = line->GetMinimum();
    const int64_t maximum = line->GetMaximum();
    // A range of a single value is still set, to its minimum. For example, 50 on 0..65535 sets
    // 32767.
    if (maximum < minimum) {
        return;
    }
    const int64_t value = minimum + (maximum - minimum) * percent / 100;
    line->SetCurrent(static_cast<int32_t>(value));
}

}  // namespace control
