#include "platform/storage/file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

TEST(FileName, ProblemsAreNamedInOrder) {
    struct Case {
        std::string name;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"", "the name is empty"},
        {std::string(9, 'a'), "the name is longer than 8 bytes"},
        {".", "the name \".\" names a folder"},
        {"..", "the name \"..\" names a folder"},
        {"a/b", "the name contains '/'"},
        {"a:b\n", "the name contains ':'"},
        {"a\nb", "the name contains a control character"},
        {std::string("a\x7F"), "the name contains a control character"},
        {"...", std::nullopt},
        {"a\\b c", std::nullopt},
        {std::string(8, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameProblem(c.name, 8, "the name", ":"), c.problem) << c.name;
    }
}

TEST(FileName, CleanedNamesPassTheRules) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string name;
        size_t maxBytes;
        std::string clean;
    };
    const Case cases[] = {
        {"20240105 101500", 255, "20240105 101500"},
        {"line\nbreak\r", 255, "line_break_"},
        {"a/b:c\x01", 255, "a_b_c_"},
        {std::string(300, 'n'), 244, std::string(244, 'n')},
        // Never half a character.
        {"ab" + euro, 4, "ab"},
        {"ab" + euro, 5, "ab" + euro},
        {".", 255, ""},
        {"..", 255, ""},
        {"", 255, ""},
        {"\n", 255, "_"},
    };
    for (const Case& c : cases) {
        const std::string clean = CleanFileName(c.name, c.maxBytes, ":");
        EXPECT_EQ(clean, c.clean) << c.name;
        if (!clean.empty()) {
            EXPECT_EQ(FileNameProblem(clean, c.maxBytes, "it", ":"), std::nullopt) << c.name;
        }
    }
}

}  // namespace
}  // namespace platform
