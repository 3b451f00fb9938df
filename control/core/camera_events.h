#pragma once
// The camera's event push as the channel reads it: each part names sensor input, relay output
// and motion, in that order, as "name=value" pairs; and the request that starts the push.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

struct CameraEvents {
    bool sensor = false;
    bool relay = false;
    bool motion = false;
    bool operator==(const CameraEvents&) const = default;
};

// The three values of one part, read only within the part (which carries no terminator of its
// own): each the first at most 4 characters after an '='; on when they read "on". None when the
// part holds fewer than three.
std::optional<CameraEvents> ParseCameraEvents(std::string_view part);

// The event notices a part brings, in order: 9 (sensor), 10 (relay), 8 (motion), each for a
// value that changed; stored takes the new values.
std::vector<uint32_t> EventChanges(CameraEvents& stored, const CameraEvents& next);

// Text that goes into a URL query: unreserved characters as they are, the rest as %XX. None
// for text holding CR or LF, which no camera account legitimately has.
std::optional<std::string> EncodeQueryValue(std::string_view text);

// The request target of the event push for these credentials.
std::optional<std::string> EventPushPath(std::string_view user, std::string_view password);

}  // namespace control
