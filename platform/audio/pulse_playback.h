#pragma once
// Sound buffers played by the sound server's default sink. Each buffer is a playback stream fed
// from the connection's loop thread: the server asks for bytes a few milliseconds ahead of what
// it plays, so the cursor (and with it every notification) runs that little ahead of the speaker.
#include <memory>
#include <string>

#include "platform/audio/playback.h"

namespace platform::audio {

// nullptr when the server cannot be reached; then no thread is left running.
std::unique_ptr<PlaybackDevice> OpenPulsePlayback(const std::string& clientName);

}  // namespace platform::audio
