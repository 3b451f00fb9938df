#pragma once
// One camera CGI command on the page's behalf: an authenticated GET of exactly the path the page
// passed, on the address and web port it named, through the streaming library's HTTP client.
// Blocks until the request ends (the library's 5-second waits); the reply's body as text, empty
// on any failure or on text that cannot go into the request.
#include <cstdint>
#include <string>

namespace control::module {

struct CgiRequest {
    std::u16string host;
    int32_t webPort = 0;
    std::u16string user;
    std::u16string password;
    std::u16string command;
};

// Bytes of the connection record's text fields and of the command field, without terminator.
inline constexpr size_t kCgiFieldBytes = 63;
inline constexpr size_t kCgiCommandBytes = 1023;

std::u16string RunCgiCommand(const CgiRequest& request);

}  // namespace control::module
