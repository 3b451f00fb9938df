#pragma once
// The number lists a page script passes to the editors ("%d,%d,..."), read the way the script
// side always read them, but without sscanf's undefined overflow: a number that does not fit
// 32 bits ends the scan there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace control {

// Reads up to out.size() comma-separated decimal numbers (leading blanks and a sign allowed);
// returns how many were read before the first that is missing or malformed. pos, when given,
// receives the offset just past the last number read.
size_t ScanInts(std::string_view text, std::span<int32_t> out, size_t* pos = nullptr);

// Characters of a UTF-8 text (bytes that do not continue a sequence).
size_t Utf8Length(std::string_view text);

// Whether text is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace control
