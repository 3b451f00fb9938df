#pragma once
// What one camera connection is made of: filled by the video window, copied by value into the
// connection, the recorder and the microphone subscribers. Texts are UTF-8; each keeps at most
// its field's limit (the limits are those of the fixed fields the page's values arrive in).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace control {

inline constexpr size_t kCameraTextChars = 63;
inline constexpr size_t kStreamNamesChars = 255;
inline constexpr size_t kStreamPathChars = 64;
inline constexpr size_t kMaxCameraChannels = 3;

struct CAMERA_SETTINGS {
    uint32_t enabled = 0;
    std::string name;
    std::string displayName;
    std::string host;
    uint32_t rtspPort = 0;
    uint32_t webPort = 80;
    std::array<uint32_t, 8> reserved1{};
    uint32_t namingFlag = 0;
    uint32_t transport = 1;
    uint32_t connectTimeout = 5;  // seconds
    uint32_t resetHours = 24;
    uint32_t wantAudio = 0;
    std::array<uint32_t, 8> reserved2{};
    uint32_t channelCount = 1;
    uint32_t reserved3 = 0;
    std::string user;
    std::string password;
    std::string streamNames;  // one RTSP path per channel, separated by ", "

    bool operator==(const CAMERA_SETTINGS&) const = default;
};

// The stream path of channel `index` in the ", "-separated list (at most kStreamPathChars);
// none for an empty list or a missing or empty element.
std::optional<std::string> StreamPathAt(std::string_view list, size_t index);

// CR or LF: text that could end a request line or header early.
bool HasLineBreak(std::string_view text);

// The label a reconnect trace names the channel by.
std::string ChannelLabel(const CAMERA_SETTINGS& settings);

}  // namespace control
