/*
 * Holds up to two volume lines opened through one mixer opener and converts between each line's
 * raw range and a percent. Init releases whatever it held before, then keeps each new line only
 * when it reports itself available, hooking its change sink and, when the options ask, setting it
 * to full level. Every getter and setter accepts an absent line and answers 0 or -1, or does
 * nothing, so callers need not check Output or Input first.
 */
#include "media/mixer_watch.h"

#include <string>

#include "media/volume_lines.h"
#include "platform/audio/pulse_mixer.h"

namespace media {

MixerOpener MixerWatch::DefaultMixer(const char* application) {
    // The name is copied into the lambda, so the caller's string need not outlive the opener.
    return [name = std::string(application)] { return platform::audio::OpenPulseMixer(name); };
}

MixerWatch::MixerWatch(MixerOpener openMixer, MixerWatchOptions options)
    : m_openMixer(std::move(openMixer)), m_options(options) {}

MixerWatch::~MixerWatch() {
    Release();
}

void MixerWatch::Init(int notify) {
    Release();
    m_output = Kept(std::make_unique<media::CVolumeOutMaster>(m_openMixer, notify));
    const int64_t microphone = media::FirstMicrophoneSource(m_openMixer);
    // A negative index means no microphone source, and the input line stays empty.
    if (microphone >= 0) {
        m_input = Kept(std::make_unique<media::CVolumeInXXX>(
            m_openMixer, static_cast<uint32_t>(microphone), notify));
    }
}

std::unique_ptr<IVolume> MixerWatch::Kept(std::unique_ptr<IVolume> line) {
    if (!line->IsAvailable()) {
        return nullptr;
    }
    line->SetChangeSink(media::IgnoreVolumeChange, reinterpret_cast<uintptr_t>(this));
    if (m_options.startAtFullLevels) {
        SetPercent(line.get(), 100);
    }
    return line;
}

void MixerWatch::Release() {
    m_output.reset();
    m_input.reset();
}

int32_t MixerWatch::SpeakerLevel() const {
    return m_output ? m_output->GetCurrent() : -1;
}

int32_t MixerWatch::Percent(IVolume* line) {
    if (line == nullptr) {
        return 0;
    }
    const int64_t minimum = line->GetMinimum();
    const int64_t maximum = line->GetMaximum();
    const int64_t current = line->GetCurrent();
    // An empty or inverted range, or a reading below it, counts as 0 %; a reading at or above the
    // top counts as 100 %.
    if (maximum <= minimum || current < minimum) {
        return 0;
    }
    if (current >= maximum) {
        return 100;
    }
    // For example minimum 0, maximum 65535 and current 32768 give 3276800 / 65535 = 50, truncated
    // toward zero.
    return static_cast<int32_t>((current - minimum) * 100 / (maximum - minimum));
}

void MixerWatch::SetPercent(IVolume* line, int32_t percent) {
    if (line == nullptr || percent < 0 || percent > 100) {
        return;
    }
    const int64_t minimum = line->GetMinimum();
    const int64_t maximum = line->GetMaximum();
    if (maximum < minimum) {
        return;
    }
    // The 64-bit product keeps wide ranges from overflowing; minimum 0, maximum 65535 and 50 %
    // give 3276750 / 100 = 32767. An empty range sets the minimum.
    const int64_t value = minimum + (maximum - minimum) * percent / 100;
    line->SetCurrent(static_cast<int32_t>(value));
}

}  // namespace media
