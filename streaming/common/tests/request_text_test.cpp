#include "streaming/common/request_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace streaming {
namespace {

TEST(RequestText, OutsideTextCannotBreakARequestLine) {
    struct Case {
        std::string_view text;
        bool refused;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"a\r\nb", true},
        {"a\0b"sv, true},
        {"cam\tx", true},
        {"cam\x7f", true},
        // escapes a decoding server turns into control characters, hex digits in any case
        {"cam%0D%0AX-Injected", true},
        {"cam%0a", true},
        {"cam%0d", true},
        {"%00", true},
        {"x%1F", true},
        {"x%1f", true},
        {"x%7F", true},
        {"x%7f", true},
        {"%%0A", true},
        {"a%09b", true},
        // ordinary escapes, and '%' that starts no escape
        {"live.sdp?x=1", false},
        {"my%20cam%2Fstream", false},
        {"%20", false},
        {"x%7E%80%FF", false},
        {"%250A", false},  // decodes to the text "%0A", not to a line break
        {"100%", false},
        {"%0", false},
        {"%G0A", false},
        {"%0G", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasLineBreak(c.text), c.refused) << '"' << c.text << '"';
    }
    EXPECT_EQ(EscapeForRequestLine("my cam/\x01\xff%20"), "my%20cam/%01%FF%20");
}

}  // namespace
}  // namespace streaming
