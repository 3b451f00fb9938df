#pragma once
// Mixer lines over the sound server: the output is the default sink, the recording sources are
// every source that is not a sink's monitor, and the microphone is the default source when it is
// one of them. Volumes run from 0 to the server's normal level, so 100 % never over-amplifies.
#include <memory>
#include <string>

#include "platform/audio/mixer.h"

namespace platform::audio {

// nullptr when the server cannot be reached; then no thread is left running.
std::shared_ptr<MixerDevice> OpenPulseMixer(const std::string& clientName);

}  // namespace platform::audio
