#include "streaming/rtsp/rtsp_url.h"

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

std::string AbsoluteBaseUrl(std::string_view base, std::string_view requestUrl) {
    if (base.find("://") != std::string_view::npos) {
        return std::string(base);
    }
    if (base.starts_with('/')) {
        const size_t scheme = requestUrl.find("://");
        const size_t path = scheme == std::string_view::npos ? std::string_view::npos
                                                             : requestUrl.find('/', scheme + 3);
        return std::string(requestUrl.substr(0, path)) + std::string(base);
    }
    return "rtsp://" + std::string(base);
}

std::string AggregateUrl(std::string_view base, std::string_view sessionControl) {
    if (sessionControl.empty() || sessionControl == "*") {
        return std::string(base);
    }
    return JoinSetupUrl(base, sessionControl);
}

}  // namespace streaming
