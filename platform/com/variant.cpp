/*
 * Converts a Variant to another kind the way the dispatch layer coerces script arguments.
 * ChangeType picks a branch by the target kind and then by the source kind. Text goes through
 * NarrowAscii, which refuses NUL and non-ASCII and trims spaces and tabs. It then goes through
 * ParseReal, which accepts only digits, point, sign and exponent, and RealToI4 brings any real
 * into the long range. out is written only on success, and a source already of the target kind is
 * copied unchanged before any other check.
 */
#include "platform/com/variant.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace platform::com {

namespace {

// Numbers and truth words are ASCII; anything else in the text is refused.
bool NarrowAscii(const std::u16string& text, std::string& out) {
    out.clear();
    for (char16_t c : text) {
        // A NUL or any code unit above 0x7F refuses the whole text, so no wider character is
        // folded into a byte.
        if (c == 0 || c > 0x7F) {
            return false;
        }
        out += static_cast<char>(c);
    }
    // Only spaces and tabs are trimmed. All-blank text becomes empty, which every caller here
    // treats as no number.
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos) {
        out.clear();
        return true;
    }
    // Example: "  12 " has its first non-blank at 2 and its last at 3, giving "12".
    out = out.substr(first, out.find_last_not_of(" \t") - first + 1);
    return true;
}

bool ParseReal(const std::u16string& text, double& value) {
    std::string ascii;
    if (!NarrowAscii(text, ascii) || ascii.empty()) {
        return false;
    }
    // Hex, infinities and NaN are not numbers a script means.
    for (char c : ascii) {
        // Filtering the characters first keeps strtod from reading forms such as 0x10, inf or nan
        // that it would otherwise accept.
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(ascii.c_str(), &end);
    // The whole text must be consumed, so "1.2.3" fails after strtod stops at "1.2". ERANGE from a
    // value such as 1e999 also refuses the text.
    return end == ascii.c_str() + ascii.size() && errno != ERANGE;
}

HResult RealToI4(double v, int32_t& out) {
    // NaN and infinities count as overflow, not as a type mismatch.
    if (!std::isfinite(v)) {
        return kDispEOverflow;
    }
    const double rounded = std::nearbyint(v);  // the default mode rounds half to even
    // The range check uses the rounded value. So 2147483647.4 rounds to 2147483647 and passes,
    // while 2147483647.5 rounds to the even 2147483648 and overflows.
    if (rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max()) {
        return kDispEOverflow;
    }
    out = static_cast<int32_t>(rounded);
    return kSOk;
}

// Each byte becomes one code unit; the callers pass only ASCII made by to_string and snprintf.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

HResult ChangeType(const Variant& in, VarType to, Variant* out) {
    if (out == nullptr) {
        return kEPointer;
    }
    // An equal kind is copied before the null check, so Null to Null succeeds.
    if (in.Type() == to) {
        *out = in;
        return kSOk;
    }
    // Null never converts to another kind, and nothing converts to Null or Empty.
    if (in.Type() == VarType::kNull || to == VarType::kNull || to == VarType::kEmpty) {
        return kDispETypeMismatch;
    }
    switch (to) {
        case VarType::kI4: {
            int32_t v = 0;
            HResult r = kSOk;
            switch (in.Type()) {
                // Empty becomes 0, the value v starts with.
                case VarType::kEmpty:
                    break;
                case VarType::kR8:
                    r = RealToI4(in.AsR8(), v);
                    break;
                case VarType::kBool:
                    // True becomes -1 and false 0, as in the kR8 branch.
                    v = in.AsBool() ? -1 : 0;
                    break;
                case VarType::kBstr: {
                    double d = 0;
                    // Text is read as a real first, so "2.5" reaches a long by the same
                    // half-to-even rounding as a real and gives 2.
                    if (!ParseReal(in.AsBstr(), d)) {
                        return kDispETypeMismatch;
                    }
                    r = RealToI4(d, v);
                    break;
                }
                default:
                    return kDispETypeMismatch;
            }
            // out is written only when the rounded value fits, so an overflow leaves it as the
            // caller had it.
            if (Succeeded(r)) {
                *out = Variant::I4(v);
            }
            return r;
        }
        case VarType::kR8: {
            double v = 0;
            switch (in.Type()) {
                case VarType::kEmpty:
                    break;
                case VarType::kI4:
                    v = in.AsI4();
                    break;
                case VarType::kBool:
                    v = in.AsBool() ? -1 : 0;
                    break;
                case VarType::kBstr:
                    if (!ParseReal(in.AsBstr(), v)) {
                        return kDispETypeMismatch;
                    }
                    break;
                default:
                    return kDispETypeMismatch;
            }
            *out = Variant::R8(v);
            return kSOk;
        }
        case VarType::kBool: {
            bool v = false;
            switch (in.Type()) {
                case VarType::kEmpty:
                    break;
                case VarType::kI4:
                    v = in.AsI4() != 0;
                    break;
                case VarType::kR8:
                    v = in.AsR8() != 0;
                    break;
                case VarType::kBstr: {
                    std::string ascii;
                    double d = 0;
                    if (!NarrowAscii(in.AsBstr(), ascii)) {
                        return kDispETypeMismatch;
                    }
                    // Truth words match in any case after trimming, so " TRUE " is true. Other
                    // text falls back to the numeric reading, where "0" gives false and "0.5"
                    // gives true.
                    for (char& c : ascii) {
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    }
                    if (ascii == "true") {
                        v = true;
                    } else if (ascii == "false") {
                        v = false;
                    } else if (ParseReal(in.AsBstr(), d)) {
                        v = d != 0;
                    } else {
                        return kDispETypeMismatch;
                    }
                    break;
                }
                default:
                    return kDispETypeMismatch;
            }
            *out = Variant::Bool(v);
            return kSOk;
        }
        case VarType::kBstr: {
            switch (in.Type()) {
                case VarType::kEmpty:
                    *out = Variant::Bstr({});
                    return kSOk;
                case VarType::kI4:
                    *out = Variant::Bstr(Widen(std::to_string(in.AsI4())));
                    return kSOk;
                case VarType::kR8: {
                    char text[32];
                    // %.15g prints at most 15 significant digits, so 0.5 gives "0.5" and 1e20
                    // gives "1e+20".
                    std::snprintf(text, sizeof text, "%.15g", in.AsR8());
                    *out = Variant::Bstr(Widen(text));
                    return kSOk;
                }
                case VarType::kBool:
                    *out = Variant::Bstr(in.AsBool() ? u"True" : u"False");
                    return kSOk;
                default:
                    return kDispETypeMismatch;
            }
        }
        default:
            return kDispETypeMismatch;
    }
}

}  // namespace platform::com
