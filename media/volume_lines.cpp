/*
 * Each constructor opens the mixer through the given opener and picks a line, either the output
 * line or the recording source at an index, and Adopt keeps both only when a line was found. Being
 * available also needs the line enabled with at least one channel. The getters and SetCurrent
 * check m_available, while Enable and Disable check only m_lineReady. EnumRecordingSources and
 * FirstMicrophoneSource open the mixer anew on each call and walk its recording sources.
 */
#include "media/volume_lines.h"

#include <limits>

namespace media {

int32_t MixerLineVolume::GetCurrent() {
    if (!m_available) {
        return -1;
    }
    const auto value = m_mixer->GetVolume(m_line);
    // An absent reading or one outside 0..INT32_MAX gives -1, so -1 keeps meaning failure and a
    // large reading cannot wrap on the cast.
    if (!value || *value < 0 || *value > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return static_cast<int32_t>(*value);
}

void MixerLineVolume::SetCurrent(int32_t value) {
    // A value outside the range read at Adopt is dropped, not clamped.
    if (m_available && value >= m_minimum && value <= m_maximum) {
        m_mixer->SetVolume(m_line, value);
    }
}

void MixerLineVolume::SetChangeSink(ChangeSink sink, uintptr_t parameter) {
    // Only stored: nothing here calls m_sink.
    m_sink = sink;
    m_sinkParameter = parameter;
}

void MixerLineVolume::Adopt(std::shared_ptr<platform::audio::MixerDevice> mixer,
                            const std::optional<platform::audio::MixerLine>& line) {
    if (mixer == nullptr || !line) {
        return;  // the mixer, if any, closes as it goes out of scope
    }
    m_mixer = std::move(mixer);
    m_line = *line;
    m_lineReady = true;
    // A disabled or channel-less line is still kept (m_lineReady), so it can be muted, but its
    // volume getters answer -1.
    m_available = !line->disabled && line->channels > 0;
    m_minimum = line->minimum;
    m_maximum = line->maximum;
    m_steps = line->steps;
}

CVolumeOutMaster::CVolumeOutMaster(const MixerOpener& openMixer, int /*notify*/) {
    auto mixer = openMixer ? openMixer() : nullptr;
    // With no opener or no mixer, Adopt gets nothing and the line stays unready.
    Adopt(mixer, mixer ? mixer->OutputLine() : std::nullopt);
}

void CVolumeOutMaster::Enable() {
    if (m_lineReady) {
        m_mixer->SetMute(m_line, false);
    }
}

void CVolumeOutMaster::Disable() {
    if (m_lineReady) {
        m_mixer->SetMute(m_line, true);
    }
}

CVolumeInXXX::CVolumeInXXX(const MixerOpener& openMixer, uint32_t sourceIndex, int /*notify*/)
    : m_sourceIndex(sourceIndex) {
    auto mixer = openMixer ? openMixer() : nullptr;
    std::optional<platform::audio::MixerLine> line;
    if (mixer) {
        // An index past the last source leaves line empty, so the control stays unavailable.
        if (auto sources = mixer->RecordingSources(); sources && sourceIndex < sources->size()) {
            line = (*sources)[sourceIndex];
        }
    }
    Adopt(mixer, line);
}

void CVolumeInXXX::Enable() {
    if (m_lineReady) {
        m_mixer->SetMute(m_line, false);
    }
}

bool EnumRecordingSources(const MixerOpener& openMixer, RecordingSourceCallback callback,
                          uintptr_t parameter) {
    auto mixer = openMixer ? openMixer() : nullptr;
    if (mixer == nullptr) {
        return false;
    }
    const auto sources = mixer->RecordingSources();
    if (!sources) {
        return false;
    }
    for (uint32_t index = 0; index < sources->size(); ++index) {
        if (!callback(index, (*sources)[index], parameter)) {
            break;
        }
    }
    // True even when the callback stopped early; false only without a mixer or a source list.
    return true;
}

int64_t FirstMicrophoneSource(const MixerOpener& openMixer) {
    int64_t microphone = -1;
    // The captureless lambda converts to the function pointer, and the result comes back through
    // the address of microphone; a missing mixer leaves -1.
    EnumRecordingSources(
        openMixer,
        [](uint32_t index, const platform::audio::MixerLine& line, uintptr_t parameter) {
            if (!line.microphone) {
                return true;
            }
            *reinterpret_cast<int64_t*>(parameter) = index;
            return false;
        },
        reinterpret_cast<uintptr_t>(&microphone));
    return microphone;
}

void IgnoreVolumeChange(uint32_t, uintptr_t) {}

}  // namespace media
