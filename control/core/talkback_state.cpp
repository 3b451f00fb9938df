/*
 * Turns the camera's back-channel replies into flags and decides what a switch sends.
 */
#include "control/core/talkback_state.h"

namespace control {

void ApplyTalkbackReply(TalkbackFlags& flags, uint32_t mode, uint32_t localSsrc, uint32_t status) {
    flags.offered = mode == 2;
    if (status == localSsrc) {
        flags.granted = true;
    } else if (status != kBackChannelFree) {
        // Held by another client: granted is left as it was.
        flags.available = false;
    } else {
        flags.granted = false;
        flags.available = true;
    }
}

int TalkbackStateOf(const TalkbackFlags& flags) {
    if (!flags.available || !flags.offered) {
        return 1;
    }
    return flags.on ? 1 : 0;
}

std::optional<int> TalkbackSwitch(TalkbackFlags& flags, bool on) {
    if (on) {
        if (!flags.on && flags.offered && flags.available) {
            flags.on = true;
            return 1;
        }
        return std::nullopt;
    }
    if (!flags.on) {
        return std::nullopt;
    }
    // Switching off always clears on, but sends 0 only while the channel is granted and offered.
    flags.on = false;
    if (flags.granted && flags.offered) {
        return 0;
    }
    return std::nullopt;
}

}  // namespace control
