#pragma once
// Keeping text from outside (host, page script, camera) from breaking a request line, RTSP or
// HTTP.
#include <string>
#include <string_view>

namespace streaming {

// A control character (0x00-0x1F, 0x7F), raw or as a percent escape: such text would start a
// new line of a request, ours or the one a server that decodes escapes reads. Raw controls count
// too, since escaping them for the request line gives exactly those escapes.
bool HasLineBreak(std::string_view text);

// Percent-encodes bytes that cannot stand inside a request line (controls, space, DEL, 8-bit).
std::string EscapeForRequestLine(std::string_view text);

}  // namespace streaming
