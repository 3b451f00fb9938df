/*
 * Opens the sound server's master output line and first microphone source as volume lines for
 * watching, and reads the speaker level. Init releases any held lines first, so calling it again
 * replaces them, and it keeps a line only when that line reports itself available.
 */
#include "viewer/core/mixer_watch.h"

#include "media/volume_lines.h"
#include "platform/audio/pulse_mixer.h"

namespace viewer {

MixerOpener MixerWatch::DefaultMixer() {
    return [] { return platform::audio::OpenPulseMixer("Halvorin"); };
}

MixerWatch::MixerWatch(MixerOpener openMixer) : m_openMixer(std::move(openMixer)) {}

MixerWatch::~MixerWatch() {
    Release();
}

void MixerWatch::Init() {
    Release();
    auto output = std::make_unique<control::CVolumeOutMaster>(m_openMixer, 0);
    if (output->IsAvailable()) {
        output->SetChangeSink(control::IgnoreVolumeChange, reinterpret_cast<uintptr_t>(this));
        m_output = std::move(output);
    }
    // A negative result means there is no microphone source, and the input line is then left
    // empty.
    const int64_t microphone = control::FirstMicrophoneSource(m_openMixer);
    if (microphone >= 0) {
        auto input = std::make_unique<control::CVolumeInXXX>(m_openMixer,
                                                             static_cast<uint32_t>(microphone), 0);
        if (input->IsAvailable()) {
            input->SetChangeSink(control::IgnoreVolumeChange, reinterpret_cast<uintptr_t>(this));
            m_input = std::move(input);
        }
    }
}

void MixerWatch::Release() {
    m_output.reset();
    m_input.reset();
}

int32_t MixerWatch::SpeakerLevel() const {
    return m_output ? m_output->GetCurrent() : -1;
}

}  // namespace viewer
