#pragma once
// Scripted mixer lines for unit tests: no device, an output only, sources with or without a
// microphone, per-line range and channels, disabled controls and failing reads or writes. Every
// set is logged, and each handle Open() gives out is counted until it is released.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/mixer.h"

namespace platform::audio {

class FakeMixer : public std::enable_shared_from_this<FakeMixer> {
public:
    struct Line {
        MixerLine line;
        std::vector<int64_t> values;  // one per channel
        bool muted = false;
    };

    struct Script {
        bool noDevice = false;
        std::optional<Line> output;
        std::optional<std::vector<Line>> sources;  // nullopt: no recording side
        bool failGet = false;
        bool failSet = false;
    };

    struct SetCall {
        LineKind kind;
        std::string name;
        int64_t value;
    };

    static std::shared_ptr<FakeMixer> Make(Script script) {
        return std::shared_ptr<FakeMixer>(new FakeMixer(std::move(script)));
    }

    // nullptr when the script has no device.
    std::shared_ptr<MixerDevice> Open();
    size_t OpenHandles() const;
    std::vector<SetCall> Sets() const;
    // Every channel's value of a line, empty when there is no such line.
    std::vector<int64_t> Values(LineKind kind, const std::string& name) const;
    bool Muted(LineKind kind, const std::string& name) const;

private:
    class Handle;
    explicit FakeMixer(Script script) : m_script(std::move(script)) {}
    Line* FindLocked(LineKind kind, const std::string& name);
    const Line* FindLocked(LineKind kind, const std::string& name) const;

    mutable std::mutex m_mutex;
    Script m_script;
    std::vector<SetCall> m_sets;
    size_t m_openHandles = 0;
};

}  // namespace platform::audio
