/*
 * Words a failed connect for the user from its channel block: code 1 names the rtsp address tried,
 * any other code gives the library's error text and the code.
 */
#include "viewer/core/connect_failure.h"

#include <cstring>

namespace viewer {
namespace {

// Stops at the first NUL or at size, whichever comes first, so a field that fills its whole array
// is never read past its end.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

}  // namespace

std::string ConnectFailureText(const _CHANNEL_INFO& block) {
    if (block.errorCode == 1) {
        return "Connection failed: \r\nCould not connect to \"rtsp://" +
               Field(block.host, sizeof block.host) + ":" + std::to_string(block.port) + "/" +
               Field(block.stream, sizeof block.stream) + "\"";
    }
    return "Connection failed: \r\n" + Field(block.errorText, sizeof block.errorText) + " (" +
           std::to_string(static_cast<int>(block.errorCode)) + ")";
}

void ShowConnectFailure(platform::Prompt& prompt, const _CHANNEL_INFO& block) {
    prompt.Show(ConnectFailureText(block));
}

}  // namespace viewer
