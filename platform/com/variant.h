#pragma once
// The value a dispatch call passes and returns, and the conversions between its kinds that the
// dispatch layer applies to arguments (a script's "12" reaches a long parameter as 12).
#include <cstdint>
#include <string>

#include "platform/com/result.h"

namespace platform::com {

enum class VarType : uint16_t { kEmpty, kNull, kI4, kR8, kBool, kBstr };

class Variant {
public:
    Variant() = default;
    static Variant Null() { return Variant(VarType::kNull); }
    static Variant I4(int32_t v) {
        Variant r(VarType::kI4);
        r.m_i4 = v;
        return r;
    }
    static Variant R8(double v) {
        Variant r(VarType::kR8);
        r.m_r8 = v;
        return r;
    }
    static Variant Bool(bool v) {
        Variant r(VarType::kBool);
        r.m_bool = v;
        return r;
    }
    static Variant Bstr(std::u16string v) {
        Variant r(VarType::kBstr);
        r.m_bstr = std::move(v);
        return r;
    }

    VarType Type() const { return m_type; }
    int32_t AsI4() const { return m_i4; }
    double AsR8() const { return m_r8; }
    bool AsBool() const { return m_bool; }
    const std::u16string& AsBstr() const { return m_bstr; }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    explicit Variant(VarType type) : m_type(type) {}

    VarType m_type = VarType::kEmpty;
    int32_t m_i4 = 0;
    double m_r8 = 0;
    bool m_bool = false;
    std::u16string m_bstr;
};

// kSOk, kDispETypeMismatch (null, text that is no number or truth value) or kDispEOverflow (a
// number outside the long range). Reals become longs rounding half to even.
HResult ChangeType(const Variant& in, VarType to, Variant* out);

}  // namespace platform::com
