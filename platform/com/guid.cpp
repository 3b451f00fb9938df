/*
 * Converts identities between the Guid struct and text. Formatting always writes the 38-character
 * braced form in upper case. Parsing accepts 36 characters with or without braces and reads each
 * field as fixed-width hex.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cstdlib>

namespace platform::com {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads 2*bytes hex digits at pos into value; false on anything that is not a digit.
bool ReadHex(std::string_view text, size_t pos, size_t bytes, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < bytes * 2; ++i) {
        // Callers check the length first, so pos + 2*bytes never runs past the text.
        const int d = HexDigit(text[pos + i]);
        if (d < 0) {
            return false;
        }
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

}  // namespace

std::string GuidToString(const Guid& g) {
    // The braced form is 38 characters plus the terminator, which fits in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::optional<Guid> ParseGuid(std::string_view text) {
    // Braces are stripped only as a pair; a text like "{..." without the closing brace stays 37
    // long and is refused below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    Guid g;
    uint64_t v = 0;
    if (!ReadHex(text, 0, 4, v)) {
        return std::nullopt;
    }
    g.data1 = static_cast<uint32_t>(v);
    if (!ReadHex(text, 9, 2, v)) {
        return std::nullopt;
    }
    g.data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 14, 2, v)) {
        return std::nullopt;
    }
    g.data3 = static_cast<uint16_t>(v);
    // The fourth group holds two bytes, at 19 and 21; the fifth holds six bytes, from 24 to 34.
    // Each byte is two digits wide.
    const size_t offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text, offsets[i], 1, v)) {
            return std::nullopt;
        }
        g.data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

Guid GuidFromLiteral(std::string_view text) {
    const auto g = ParseGuid(text);
    if (!g) {
        // Anything ParseGuid refuses ends the process.
        std::abort();  // a typo in a compiled-in identity
    }
    return *g;
}

}  // namespace platform::com
