#pragma once
// The "x-sessioncookie" that ties an RTSP-over-HTTP tunnel's GET and POST connections together.
#include <string>

namespace streaming {

// 23 lowercase hexadecimal digits from the system's random source: whoever guesses a tunnel's
// cookie can join its POST side, so it must not follow from the time of the connect.
std::string TunnelCookie();

}  // namespace streaming
