#include "rtsp/rtsp_url.h"

namespace streaming {

std::string MakeRtspUrl(std::string_view host, uint32_t port, std::string_view path) {
    std::string url = "rtsp://";
    url += host;
    url += ':';
    url += std::to_string(port);
    url += '/';
    url += path;
    return url;
}

std::string JoinSetupUrl(std::string_view url, std::string_view control) {
    size_t colon = control.find(':');
    size_t slash = control.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        return std::string(control);
    }
    std::string joined(url);
    bool separatorNeeded =
        !(!url.empty() && url.back() == '/') && !(!control.empty() && control.front() == '/');
    if (separatorNeeded) {
        joined += '/';
    }
    joined += control;
    return joined;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string EscapeForRequestLine(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace streaming
