/*
 * Checks the pure rules behind camera setup: which file kind each board accepts, the status text
 * for an update row, which worker states end an update, progress percentages, and address-list
 * helpers. Each test walks a case table and streams the key input, so a failing row can be
 * identified.
 */
#include "finder/core/camera_setup_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finder/core/camera_instance.h"

namespace finder {
namespace {

// Board names are matched case-sensitively, so "olvik" counts as an unknown board, and an unknown
// board refuses nothing, not even kind 0.
TEST(CameraSetupRulesTest, BoardsTakeTheirKindOnly) {
    struct Case {
        const char* board;
        int fileKind;
        std::optional<std::string> refusal;
    } cases[] = {
        {"Olvik", 1, std::nullopt},
        {"Olvik", 2, "Can't update, 'zf2' only."},
        {"Pesmar", 3, "Can't update, 'dat' only."},
        {"Rundel", 3, std::nullopt},
        // A newer board names what it takes, not what it was sent.
        {"Sabrik", 1, "Can't update, 'dat' only."},
        {"Rundel", 2, "Can't update, 'dat' only."},
        {"Unknown", 2, std::nullopt},
        {"olvik", 3, std::nullopt},
        {"Olvik", 0, "Can't update, unknown file kind."},
        {"Rundel", 4, "Can't update, unknown file kind."},
        {"Unknown", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindRefusal(BoardFileKind(c.board), c.fileKind), c.refusal) << c.board;
}

// fileIndex is zero-based: index 1 shows as "2nd" and index 2 as "3rd", while index 0 gets no
// ordinal prefix. The ready state yields no text at all.
TEST(CameraSetupRulesTest, RowStatusFollowsTheWorker) {
    struct Case {
        // The wsa number is printed in parentheses only alongside a network error.
        int state, fileIndex, error, wsa;
        std::optional<std::string> text;
    } cases[] = {
        {kStateError, 0, kErrorNone, 0, "ERROR."},
        {kStateError, 0, kErrorNetwork, 111, "ERROR : Network failed. (111)"},
        {kStateError, 0, kErrorVersion, 0, "ERROR : Version is not supported."},
        {kStateTimeout, 0, 0, 0, "Timeout, There is no response."},
        {kStateWriting, 0, 0, 0, "Updating..."},
        {kStateWriting, 2, 0, 0, "3rd Updating..."},
        {kStateFailed, 1, 0, 0, "2nd Update failed."},
        {kStateFileDone, 1, 0, 0, "2nd Update success."},
        {kStateAllDone, 2, 0, 0, "Update Complete."},
        {kStateReady, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateRowStatus(c.state, c.fileIndex, c.error, c.wsa), c.text) << c.state;
}

// These two lists split worker states into those that finish a camera's update and those that keep
// it running.
TEST(CameraSetupRulesTest, AFailedCameraEndsItsUpdate) {
    for (int state : {1, 2, 8, 25, 26, 28})
        EXPECT_TRUE(UpdateEnded(state)) << state;
    for (int state : {0, 20, 21, 22, 23, 24, 27})
        EXPECT_FALSE(UpdateEnded(state)) << state;
}

TEST(CameraSetupRulesTest, ProgressAndAddressTables) {
    // A zero total gives 0, not a division; 512 of 2048 gives 25, and a count past the total is
    // clamped to 100.
    EXPECT_EQ(UpdatePercent(kStateUploading, 0, 0), 0);
    EXPECT_EQ(UpdatePercent(kStateUploading, 512, 2048), 25);
    EXPECT_EQ(UpdatePercent(kStateUploading, 4096, 2048), 100);
    // The all-done state reports 100 whatever the byte counts are.
    EXPECT_EQ(UpdatePercent(kStateAllDone, 0, 2048), 100);

    EXPECT_TRUE(HasDuplicateAddress({"198.51.100.11", "198.51.100.12", "198.51.100.11"}));
    EXPECT_FALSE(HasDuplicateAddress({"198.51.100.11", "198.51.100.12"}));

    // last is a final-octet value. An invalid last such as 0, 300 or "abc" falls back to the start
    // address alone. A last below the start's octet, or an unparseable start, gives nothing. 30 to
    // 40 gives 11 addresses.
    struct Case {
        const char* start;
        const char* last;
        size_t count;
    } cases[] = {
        {"192.168.1.30", "0", 1},    {"192.168.1.30", "300", 1},  {"192.168.1.30", "abc", 1},
        {"192.168.1.30", "40", 11},  {"192.168.1.30", "20", 0},   {"192.168.1.30", "30", 1},
        {"192.168.1.250", "254", 5}, {"not.an.address", "40", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressRange(c.start, c.last).size(), c.count) << c.start << " " << c.last;
    // The range includes both ends and keeps the start's first three octets.
    EXPECT_EQ(AddressRange("192.168.1.30", "32"),
              (std::vector<std::string>{"192.168.1.30", "192.168.1.31", "192.168.1.32"}));
}

}  // namespace
}  // namespace finder
