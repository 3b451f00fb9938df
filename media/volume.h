#pragma once
// One volume control of the system mixer, in the mixer's own units: the speakers' master volume
// or a recording source's volume. An unavailable control answers -1 to every getter and ignores
// every setter.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/mixer.h"

// Opens the system mixer; nullptr when there is none.
using MixerOpener = std::function<std::shared_ptr<platform::audio::MixerDevice>()>;

class IVolume {
public:
    using ChangeSink = void (*)(uint32_t value, uintptr_t parameter);

    virtual ~IVolume() = default;
    virtual bool IsAvailable() = 0;
    virtual void Enable() = 0;
    virtual void Disable() = 0;
    virtual int32_t GetStepCount() = 0;
    virtual int32_t GetMinimum() = 0;
    virtual int32_t GetMaximum() = 0;
    // The first channel's value, -1 on failure.
    virtual int32_t GetCurrent() = 0;
    // Every channel to value; nothing when value is outside minimum..maximum.
    virtual void SetCurrent(int32_t value) = 0;
    // Kept only: the mixer is never asked for change reports.
    virtual void SetChangeSink(ChangeSink sink, uintptr_t parameter) = 0;
};
