/*
 * Reads the camera's event push parts, tracks which of the three event values changed, and builds
 * the push request target with percent-encoded credentials. ParseCameraEvents feeds EventChanges,
 * which compares the new values with the stored ones and then overwrites them. EventPushPath
 * encodes each credential through EncodeQueryValue.
 */
#include "control/core/camera_events.h"

#include <cstddef>

namespace control {

namespace {

constexpr size_t kValueChars = 4;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<CameraEvents> ParseCameraEvents(std::string_view part) {
    // Text ends at a NUL as well: the camera's parts are text.
    part = part.substr(0, part.find('\0'));
    size_t pos = 0;
    const auto skipSpace = [&] {
        while (pos < part.size() && IsSpace(part[pos])) {
            ++pos;
        }
    };
    std::string_view values[3];
    // Each pass reads one pair: skip to the first '=', step over it and any spaces, then take up
    // to 4 non-space characters. For "a= on b=off c=onx" the values are "on", "off" and "onx",
    // giving only sensor on.
    for (auto& value : values) {
        // A name: at least one character other than '='.
        if (pos >= part.size() || part[pos] == '=') {
            return std::nullopt;
        }
        while (pos < part.size() && part[pos] != '=') {
            ++pos;
        }
        if (pos >= part.size()) {
            return std::nullopt;
        }
        ++pos;
        skipSpace();
        const size_t start = pos;
        // A longer value is cut. "onward" reads "onwa", and "rd" becomes the start of the next
        // name.
        while (pos < part.size() && pos - start < kValueChars && !IsSpace(part[pos])) {
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
        value = part.substr(start, pos - start);
        skipSpace();
    }
    // Only an exact "on" counts. Text after the third value is ignored.
    return CameraEvents{values[0] == "on", values[1] == "on", values[2] == "on"};
}

std::vector<uint32_t> EventChanges(CameraEvents& stored, const CameraEvents& next) {
    std::vector<uint32_t> codes;
    if (next.sensor != stored.sensor) {
        codes.push_back(9);
    }
    if (next.relay != stored.relay) {
        codes.push_back(10);
    }
    if (next.motion != stored.motion) {
        codes.push_back(8);
    }
    // stored is overwritten even when nothing changed.
    stored = next;
    return codes;
}

std::optional<std::string> EncodeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // The unsigned byte keeps high characters positive: 0xC3 becomes %C3.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            return std::nullopt;
        }
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~';
        if (unreserved) {
            out += c;
        } else {
            // A space becomes %20 and '@' becomes %40.
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> EventPushPath(std::string_view user, std::string_view password) {
    const auto id = EncodeQueryValue(user);
    const auto passwd = EncodeQueryValue(password);
    if (!id || !passwd) {
        return std::nullopt;
    }
    // Because both values are encoded, an '&' in a password cannot start another parameter.
    return "/cgi-bin/control/requestevent.cgi?id=" + *id + "&passwd=" + *passwd +
           "&action=getevent&eventtype=all";
}

}  // namespace control
