#pragma once
// What the viewer tells the user when a connect fails, worded from the library's error code.
#include <string>

#include "platform/ui/prompt.h"
#include "viewer/core/channel_info.h"

namespace viewer {

// Code 1 (no TCP connection) names the address tried; any other code gives the library's text
// and the code.
std::string ConnectFailureText(const _CHANNEL_INFO& block);
void ShowConnectFailure(platform::Prompt& prompt, const _CHANNEL_INFO& block);

}  // namespace viewer
