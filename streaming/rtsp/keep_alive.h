#pragma once
// Which request keeps an RTSP session alive, and how often. Pure, so the choice is tested alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace streaming {

enum class KeepAliveMethod : uint8_t { kSetParameter, kGetParameter, kOptions, kNone };

// Methods a camera refused as keep-alive, one bit each.
using RefusedKeepAlives = unsigned;
inline constexpr RefusedKeepAlives RefusedBit(KeepAliveMethod method) {
    return 1u << static_cast<unsigned>(method);
}

// SET_PARAMETER unless the camera's Public leaves it out, then GET_PARAMETER likewise, then
// OPTIONS, which every camera answers; a method the camera refused is passed over. OPTIONS stays
// the last resort even when refused. kNone only when needsPublic and the camera sent no Public.
KeepAliveMethod ChooseKeepAlive(const std::optional<std::string>& publicText,
                                RefusedKeepAlives refused, bool needsPublic = false);
std::string_view KeepAliveMethodName(KeepAliveMethod method);

// How often to refresh a session the camera drops after timeoutSeconds (none or not positive:
// defaultTimeoutSeconds): 5 s ahead of the timeout from 10 s up, halfway below, never more
// often than minIntervalMs.
uint64_t KeepAliveIntervalMs(std::optional<int> timeoutSeconds, int defaultTimeoutSeconds,
                             int minIntervalMs);

}  // namespace streaming
