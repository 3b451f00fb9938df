/*
 * Serves a FakeMixer's scripted lines through handles that keep the mixer alive by shared pointer
 * and take its one mutex for every call, so tests may read the log and values while a handle is in
 * use. Open counts each handle it gives out, and the handle's destructor takes it off the count.
 * Reads and writes find their line by kind and name in the script. Writes change the script's
 * values in place, and volume writes are also logged.
 */
#include "platform/audio/fake_mixer.h"

#include <utility>

namespace platform::audio {

class FakeMixer::Handle : public MixerDevice {
public:
    explicit Handle(std::shared_ptr<FakeMixer> mixer) : m_mixer(std::move(mixer)) {}
    ~Handle() override {
        std::lock_guard lock(m_mixer->m_mutex);
        --m_mixer->m_openHandles;
    }

    std::optional<MixerLine> OutputLine() override {
        std::lock_guard lock(m_mixer->m_mutex);
        if (!m_mixer->m_script.output) {
            return std::nullopt;
        }
        return m_mixer->m_script.output->line;
    }

    std::optional<std::vector<MixerLine>> RecordingSources() override {
        std::lock_guard lock(m_mixer->m_mutex);
        if (!m_mixer->m_script.sources) {
            return std::nullopt;
        }
        std::vector<MixerLine> lines;
        for (const auto& source : *m_mixer->m_script.sources) {
            lines.push_back(source.line);
        }
        return lines;
    }

    std::optional<int64_t> GetVolume(const MixerLine& line) override {
        std::lock_guard lock(m_mixer->m_mutex);
        Line* found = m_mixer->FindLocked(line.kind, line.name);
        // A line with no channels reads as missing; otherwise the first channel's value stands for
        // the whole line.
        if (m_mixer->m_script.failGet || found == nullptr || found->values.empty()) {
            return std::nullopt;
        }
        return found->values.front();
    }

    bool SetVolume(const MixerLine& line, int64_t value) override {
        std::lock_guard lock(m_mixer->m_mutex);
        Line* found = m_mixer->FindLocked(line.kind, line.name);
        if (m_mixer->m_script.failSet || found == nullptr) {
            return false;
        }
        // Logged before it is applied, and every channel gets the same value; a line with no
        // channels is still logged and reported as set.
        m_mixer->m_sets.push_back({line.kind, line.name, value});
        found->values.assign(found->values.size(), value);
        return true;
    }

    bool SetMute(const MixerLine& line, bool mute) override {
        std::lock_guard lock(m_mixer->m_mutex);
        Line* found = m_mixer->FindLocked(line.kind, line.name);
        if (m_mixer->m_script.failSet || found == nullptr) {
            return false;
        }
        // Mute changes are not logged in Sets().
        found->muted = mute;
        return true;
    }

private:
    std::shared_ptr<FakeMixer> m_mixer;
};

std::shared_ptr<MixerDevice> FakeMixer::Open() {
    std::lock_guard lock(m_mutex);
    if (m_script.noDevice) {
        return nullptr;
    }
    ++m_openHandles;
    // shared_from_this needs the mixer to be owned by a shared pointer, which Make ensures by
    // keeping the constructor private.
    return std::make_shared<Handle>(shared_from_this());
}

size_t FakeMixer::OpenHandles() const {
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

std::vector<FakeMixer::SetCall> FakeMixer::Sets() const {
    std::lock_guard lock(m_mutex);
    return m_sets;
}

std::vector<int64_t> FakeMixer::Values(LineKind kind, const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const Line* found = FindLocked(kind, name);
    return found ? found->values : std::vector<int64_t>{};
}

bool FakeMixer::Muted(LineKind kind, const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const Line* found = FindLocked(kind, name);
    return found != nullptr && found->muted;
}

// The caller holds m_mutex. This reuses the const search; the cast only strips the const that the
// call itself added to this non-const mixer.
FakeMixer::Line* FakeMixer::FindLocked(LineKind kind, const std::string& name) {
    return const_cast<Line*>(std::as_const(*this).FindLocked(kind, name));
}

const FakeMixer::Line* FakeMixer::FindLocked(LineKind kind, const std::string& name) const {
    // An output line matches only the scripted output. Any other kind searches the sources by name
    // alone, and the first match wins.
    if (kind == LineKind::kOutput) {
        return m_script.output && m_script.output->line.name == name ? &*m_script.output : nullptr;
    }
    if (m_script.sources) {
        for (const auto& source : *m_script.sources) {
            if (source.line.name == name) {
                return &source;
            }
        }
    }
    return nullptr;
}

}  // namespace platform::audio
