#pragma once
// Request URLs: the session URL and joining a medium's control path.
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

}  // namespace streaming
