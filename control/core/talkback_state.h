#pragma once
// Who holds the camera's back channel, as its replies tell, and what a switch may do with it.
#include <cstdint>
#include <optional>

namespace control {

struct TalkbackFlags {
    bool on = false;
    bool granted = false;
    bool available = false;
    bool offered = false;
};

inline constexpr uint32_t kBackChannelFree = 0xFFFFFFFFu;

// A reply {2, mode, local SSRC, status}: status is the SSRC of the holder, or kBackChannelFree.
void ApplyTalkbackReply(TalkbackFlags& flags, uint32_t mode, uint32_t localSsrc, uint32_t status);

// 1 while the back channel cannot be used (not offered, or held by another client), else on.
int TalkbackStateOf(const TalkbackFlags& flags);

// The switch: the TWOWAY_ONOFF argument to send, if any, with the flags updated.
std::optional<int> TalkbackSwitch(TalkbackFlags& flags, bool on);

}  // namespace control
