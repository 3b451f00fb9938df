// Argument conversions a script's values go through on their way to a typed parameter, and the
// identity text form.
#include <gtest/gtest.h>

#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace {

using platform::com::ChangeType;
using platform::com::HResult;
using platform::com::Variant;
using platform::com::VarType;
namespace com = platform::com;

// One table row holds the input, the kind asked for, the result code expected and, for success
// only, the value expected.
struct ConversionCase {
    const char* label;
    Variant in;
    VarType to;
    HResult expected;
    Variant out;
};

TEST(VariantTest, ConvertsLikeTheDispatchLayerTable) {
    // The rows cover several groups of conversions. Reals round half to even, so 2.5 gives 2, 3.5
    // gives 4 and -2.5 gives -2, and true becomes -1. Text counts as a number only as ASCII
    // decimal. At the edges of the 32-bit range, -2147483648 fits but 2147483648 overflows, and
    // text that parses beyond the range reports overflow rather than mismatch.
    const ConversionCase cases[] = {
        {"text number to long", Variant::Bstr(u" 12 "), VarType::kI4, com::kSOk, Variant::I4(12)},
        {"half rounds to even (down)", Variant::R8(2.5), VarType::kI4, com::kSOk, Variant::I4(2)},
        {"half rounds to even (up)", Variant::R8(3.5), VarType::kI4, com::kSOk, Variant::I4(4)},
        {"negative half", Variant::R8(-2.5), VarType::kI4, com::kSOk, Variant::I4(-2)},
        {"true is -1", Variant::Bool(true), VarType::kI4, com::kSOk, Variant::I4(-1)},
        {"empty is 0", Variant(), VarType::kI4, com::kSOk, Variant::I4(0)},
        {"null refused", Variant::Null(), VarType::kI4, com::kDispETypeMismatch, {}},
        {"words refused", Variant::Bstr(u"twelve"), VarType::kI4, com::kDispETypeMismatch, {}},
        {"empty text refused", Variant::Bstr(u""), VarType::kI4, com::kDispETypeMismatch, {}},
        {"hex refused", Variant::Bstr(u"0x10"), VarType::kI4, com::kDispETypeMismatch, {}},
        {"nan refused", Variant::Bstr(u"nan"), VarType::kI4, com::kDispETypeMismatch, {}},
        {"trailing junk refused",
         Variant::Bstr(u"12abc"),
         VarType::kI4,
         com::kDispETypeMismatch,
         {}},
        {"non-ASCII digits refused",
         Variant::Bstr(u"\u0661\u0662"),
         VarType::kI4,
         com::kDispETypeMismatch,
         {}},
        {"beyond long", Variant::R8(2147483648.0), VarType::kI4, com::kDispEOverflow, {}},
        {"text beyond long", Variant::Bstr(u"-3000000000"), VarType::kI4, com::kDispEOverflow, {}},
        {"lowest long", Variant::R8(-2147483648.0), VarType::kI4, com::kSOk,
         Variant::I4(-2147483647 - 1)},
        {"text to bool", Variant::Bstr(u"TRUE"), VarType::kBool, com::kSOk, Variant::Bool(true)},
        {"zero text to bool", Variant::Bstr(u"0"), VarType::kBool, com::kSOk, Variant::Bool(false)},
        {"number to bool", Variant::I4(5), VarType::kBool, com::kSOk, Variant::Bool(true)},
        {"long to text", Variant::I4(-7), VarType::kBstr, com::kSOk, Variant::Bstr(u"-7")},
        {"real to text", Variant::R8(0.5), VarType::kBstr, com::kSOk, Variant::Bstr(u"0.5")},
        {"bool to text", Variant::Bool(false), VarType::kBstr, com::kSOk, Variant::Bstr(u"False")},
        {"null to text refused", Variant::Null(), VarType::kBstr, com::kDispETypeMismatch, {}},
    };
    for (const auto& c : cases) {
        // The output starts as a value no row expects, so a conversion that reports success
        // without writing out would fail the comparison.
        Variant out = Variant::I4(99);
        EXPECT_EQ(ChangeType(c.in, c.to, &out), c.expected) << c.label;
        // Output is compared only on success; failing rows check the result code alone.
        if (c.expected == com::kSOk) {
            EXPECT_EQ(out, c.out) << c.label;
        }
    }
}

TEST(GuidTest, TextFormRoundTripsAndMalformedTextIsRefused) {
    // Parsing accepts lower case and braces.
    const auto g = com::ParseGuid("{ff64ceb1-ecfd-4a77-84c9-21464246b3fc}");
    ASSERT_TRUE(g);
    // Printing always gives upper case inside braces, whatever case was parsed.
    EXPECT_EQ(com::GuidToString(*g), "{FF64CEB1-ECFD-4A77-84C9-21464246B3FC}");
    // Text without braces parses to the same identity as braced text.
    EXPECT_EQ(com::ParseGuid("FF64CEB1-ECFD-4A77-84C9-21464246B3FC"), g);
    // Refused in turn: empty text, one digit short, a non-hex digit, a dash moved, a closing brace
    // with no opening one, and a dotted name that is no identity.
    for (const char* bad :
         {"", "{FF64CEB1-ECFD-4A77-84C9-21464246B3F}", "{FF64CEB1-ECFD-4A77-84C9-21464246B3FG}",
          "{FF64CEB1ECFD-4A77-84C9-21464246B3FC0}", "FF64CEB1-ECFD-4A77-84C9-21464246B3FC}",
          "KESTRIN_WEB.Kestrin_WebCtrl.1"}) {
        EXPECT_FALSE(com::ParseGuid(bad)) << bad;
    }
}

}  // namespace
