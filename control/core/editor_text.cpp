/*
 * Reads comma-separated 32-bit numbers for the editors and checks UTF-8 texts. ScanInts calls
 * ScanOne for each number, which builds the value in 64 bits and rejects any that does not fit
 * int32. Utf8Length counts lead bytes. IsUtf8 sorts each lead byte into a sequence length and
 * checks the continuation bytes against their allowed ranges.
 */
#include "control/core/editor_text.h"

#include <cctype>
#include <limits>

namespace control {

namespace {

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One number at text[i...]; false when none starts there or it does not fit 32 bits.
bool ScanOne(std::string_view text, size_t& i, int32_t& value) {
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t first = i;
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        // The bound is max+1 so that "-2147483648" can be read; it also stops long digit runs
        // before int64 could overflow.
        if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            return false;
        }
        ++i;
    }
    // Blanks or a sign with no digit after them read nothing.
    if (i == first) {
        return false;
    }
    v = negative ? -v : v;
    // A positive value of 2147483648 passes the digit loop and is rejected here.
    if (v > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

size_t ScanInts(std::string_view text, std::span<int32_t> out, size_t* pos) {
    size_t i = 0;
    size_t count = 0;
    while (count < out.size()) {
        // No blanks may stand before a comma. "10, -3,x" reads 10 and -3 and returns 2; pos is 7,
        // past the comma before "x", because i moved past it before the failed read.
        if (count > 0) {
            if (i >= text.size() || text[i] != ',') {
                break;
            }
            ++i;
        }
        // Scanning into j leaves i at the last good offset when a read fails.
        size_t j = i;
        int32_t value = 0;
        if (!ScanOne(text, j, value)) {
            break;
        }
        out[count++] = value;
        i = j;
    }
    if (pos) {
        *pos = i;
    }
    return count;
}

size_t Utf8Length(std::string_view text) {
    size_t n = 0;
    for (char c : text) {
        // Continuation bytes are 10xxxxxx; every other byte, malformed ones too, counts as one
        // character.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        // The bounds of the first continuation byte rule out overlong forms, surrogates and
        // code points past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Leads C0 and C1 (overlong), stray continuation bytes 80 to BF, and F5 and above all fall
        // to the else branch.
        if (lead < 0x80) {
            more = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // Written as a subtraction so the check cannot overflow; i < size keeps it from going
        // below zero.
        if (text.size() - i - 1 < more) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < low || c > high) {
                return false;
            }
            // Only the first continuation byte has the narrowed range; ED A0 80, a surrogate,
            // fails because A0 is above 9F.
            low = 0x80;
            high = 0xBF;
        }
        i += 1 + more;
    }
    return true;
}

}  // namespace control
