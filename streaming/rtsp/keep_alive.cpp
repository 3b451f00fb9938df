/*
 * Pure keep-alive helpers. ChooseKeepAlive picks a method from the camera's Public text and the
 * refused bits. KeepAliveMethodName gives the request word used both to search Public and in the
 * request line. KeepAliveIntervalMs turns a session timeout into a refresh period.
 */
#include "streaming/rtsp/keep_alive.h"

#include <algorithm>

namespace streaming {

KeepAliveMethod ChooseKeepAlive(const std::optional<std::string>& publicText,
                                RefusedKeepAlives refused, bool needsPublic) {
    if (!publicText && needsPublic) {
        return KeepAliveMethod::kNone;
    }
    // Without a Public the camera said nothing against either parameter method.
    auto offered = [&](KeepAliveMethod method) {
        // A case-sensitive substring search of the Public text.
        return (refused & RefusedBit(method)) == 0 &&
               (!publicText || publicText->find(KeepAliveMethodName(method)) != std::string::npos);
    };
    for (KeepAliveMethod method :
         {KeepAliveMethod::kSetParameter, KeepAliveMethod::kGetParameter}) {
        if (offered(method)) {
            return method;
        }
    }
    return KeepAliveMethod::kOptions;
}

std::string_view KeepAliveMethodName(KeepAliveMethod method) {
    switch (method) {
        case KeepAliveMethod::kSetParameter:
            return "SET_PARAMETER";
        case KeepAliveMethod::kGetParameter:
            return "GET_PARAMETER";
        case KeepAliveMethod::kOptions:
            return "OPTIONS";
        case KeepAliveMethod::kNone:
            break;
    }
    return "";
}

uint64_t KeepAliveIntervalMs(std::optional<int> timeoutSeconds, int defaultTimeoutSeconds,
                             int minIntervalMs) {
    const int64_t seconds =
        timeoutSeconds && *timeoutSeconds > 0 ? *timeoutSeconds : defaultTimeoutSeconds;
    // Timeout 60 gives 55000 ms and timeout 6 gives 3000 ms. No timeout with a default of 60 also
    // gives 55000 ms. The result is then raised to minIntervalMs, and to at least 1.
    const int64_t ms = seconds >= 10 ? (seconds - 5) * 1000 : seconds * 500;
    return static_cast<uint64_t>(std::max<int64_t>(ms, std::max(minIntervalMs, 1)));
}

}  // namespace streaming
