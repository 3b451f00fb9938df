// The texts of a camera row, shared by Sevrano's and Halvorin's lists.
#include "discovery/camera_texts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace discovery {
namespace {

TEST(CameraListTextTest, Table) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", ""},
        {"v1.0.0 beta", "v1.0.0 beta"},
        {"a\rb\nc\td", "a?b?c?d"},
        {"\x01\x1f\x7f", "???"},
        {"\x80\x85\x9f", "???"},                   // C1 controls once read as Latin-1
        {"caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},  // other 8-bit characters stay
        {"<b>x</b>&lt;", "<b>x</b>&lt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraListText(c.text), c.shown) << '"' << c.text << '"';
    }
}

TEST(CameraRowNumberTest, TwoColumnsWide) {
    EXPECT_EQ(CameraRowNumber(1), " 1");
    EXPECT_EQ(CameraRowNumber(10), "10");
    EXPECT_EQ(CameraRowNumber(100), "100");
}

}  // namespace
}  // namespace discovery
