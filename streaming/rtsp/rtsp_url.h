#pragma once
// Request URLs: the session URL, joining a medium's control path, and keeping text from outside
// (host, page script, camera) from breaking a request line.
#include <cstdint>
#include <string>
#include <string_view>

namespace streaming {

// "rtsp://host:port/path".
std::string MakeRtspUrl(std::string_view host, uint32_t port, std::string_view path);

// The SETUP URL of a medium: an absolute control URL (a ':' before any '/') alone, otherwise
// url + separator + control, the separator '/' unless one side already has it.
std::string JoinSetupUrl(std::string_view url, std::string_view control);

// A Content-Base as an absolute URL: one without a scheme ("host:port/path/") is read as an
// rtsp URL, and a path alone ("/path/") is taken on the request URL's host.
std::string AbsoluteBaseUrl(std::string_view base, std::string_view requestUrl);

// The URL of the requests on the whole presentation (PLAY, TEARDOWN, the keep-alives): the
// description's session-level control joined to the base, or the base itself when there is none
// or it is "*".
std::string AggregateUrl(std::string_view base, std::string_view sessionControl);

// A control character (0x00-0x1F, 0x7F), raw or as a percent escape: such text would start a
// new line of a request, ours or the one a server that decodes escapes reads. Raw controls count
// too, since escaping them for the request line gives exactly those escapes.
bool HasLineBreak(std::string_view text);

// Percent-encodes bytes that cannot stand inside a request line (controls, space, DEL, 8-bit).
std::string EscapeForRequestLine(std::string_view text);

}  // namespace streaming
