// The small dialogs' rules: credentials' limits, the address range's check, the update files.
#include "finder/core/small_dialog_rules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testing/peer_process.h"

namespace finder {
namespace {

// The cases show that a 20-character id with an 18-character password passes. A 21-character id, a
// 19-character password, or a line break in the password is refused. Empty fields are not refused
// here.
TEST(SmallDialogRulesTest, CredentialsWithinTheRequestsFields) {
    struct Case {
        std::string id, password;
        bool refused;
    };
    const Case cases[] = {
        {"admin", "brelk", false},        {std::string(20, 'a'), std::string(18, 'b'), false},
        {std::string(21, 'a'), "", true}, {std::string(20, 'a'), std::string(19, 'b'), true},
        {"admin", "pass\r\nword", true},  {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CredentialsRefusal(c.id, c.password).has_value(), c.refused) << c.id;
}

// Only a last address that parses below the start is refused. With start 30, "20" and "29" are
// refused, while "30", "40", "300", "0" and the non-numeric "abc" all pass this check.
TEST(SmallDialogRulesTest, LastAddressBelowTheStartIsRefused) {
    struct Case {
        int start;
        const char* last;
        bool refused;
    };
    const Case cases[] = {{30, "20", true}, {30, "300", false}, {30, "abc", false},
                          {30, "0", false}, {30, "30", false},  {30, "40", false},
                          {0, "0", false},  {30, "29", true}};
    for (const Case& c : cases)
        EXPECT_EQ(AddressRangeRefusal(c.start, c.last).has_value(), c.refused) << c.last;
    // The refusal names the start, so the user sees the lowest last address allowed.
    EXPECT_EQ(*AddressRangeRefusal(30, "20"),
              "Invalid Last Address. \n\n(Greater than or equal to '30'.");
}

// Any count of filled boxes below four gives the same message built from the field's name, and
// four filled boxes give none.
TEST(SmallDialogRulesTest, AddressWithABlankBoxIsRefusedNamingTheField) {
    for (int filled : {0, 1, 3})
        EXPECT_EQ(IncompleteAddressRefusal("IP Address", filled),
                  "IP Address: the address is incomplete.")
            << filled;
    EXPECT_EQ(IncompleteAddressRefusal("IP Address", 4), std::nullopt);
}

// With index 0 the kind comes from the file name's extension, in any case: zif gives 1 and zf2
// gives 2, and a folder name ending in .zif gives 0. In these cases index 1 gives 3 and index 2
// gives 2, whatever the extension.
TEST(SmallDialogRulesTest, FileKindFromTheFirstPathInAnyCase) {
    EXPECT_EQ(UpdateFileKind("/fw/a.zif", 0), 1);
    EXPECT_EQ(UpdateFileKind("/fw/FW.ZIF", 0), 1);
    EXPECT_EQ(UpdateFileKind("/fw/a.Zf2", 0), 2);
    EXPECT_EQ(UpdateFileKind("a.dat", 1), 3);
    EXPECT_EQ(UpdateFileKind("a.bin", 2), 2);
    EXPECT_EQ(UpdateFileKind("/fw.zif/a", 0), 0);
}

// The boxes are checked in order. From the first missing, empty or folder path on, that box and
// every later one are cleared. A first box left blank fails without counting an invalid box. An
// empty file names itself in emptyFileBox instead of counting as invalid.
TEST(SmallDialogRulesTest, UpdateFilesCheckedInOrder) {
    const std::string good = testing_support::TempPath("small_dialog_good.zif");
    const std::string empty = testing_support::TempPath("small_dialog_empty.zif");
    const std::string missing = testing_support::TempPath("small_dialog_missing.zif");
    const std::string folder = testing_support::TempPath("small_dialog_folder.zif");
    testing_support::WriteFile(good, "firmware");
    testing_support::WriteFile(empty, "");
    std::remove(missing.c_str());
    ::mkdir(folder.c_str(), 0700);
    struct Case {
        std::array<std::string, 3> paths;
        std::array<std::string, 3> kept;
        int boxes;
        bool accepted;
        std::string emptyBox;  // empty: none
    };
    const Case cases[] = {
        {{good, "", ""}, {good, "", ""}, 0, true, ""},
        {{good, good, good}, {good, good, good}, 0, true, ""},
        {{"", good, ""}, {"", good, ""}, 0, false, ""},
        {{good, missing, good}, {good, "", ""}, 1, false, ""},
        {{missing, good, good}, {"", "", ""}, 1, false, ""},
        {{good, good, empty}, {good, good, ""}, 0, false, EmptyFileText(empty)},
        {{empty, good, ""}, {"", "", ""}, 0, false, "The file is empty. \n\n(" + empty + ")"},
        {{folder, "", ""}, {"", "", ""}, 1, false, ""},
    };
    for (const Case& c : cases) {
        UpdateFilesCheck check = CheckUpdateFiles(c.paths);
        EXPECT_EQ(check.paths, c.kept) << c.paths[0] << " " << c.paths[1] << " " << c.paths[2];
        EXPECT_EQ(check.invalidBoxes, c.boxes);
        EXPECT_EQ(check.accepted, c.accepted);
        EXPECT_EQ(check.emptyFileBox.value_or(""), c.emptyBox);
    }
    // The files are removed so that the next run starts from the same state.
    std::remove(good.c_str());
    std::remove(empty.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace finder
