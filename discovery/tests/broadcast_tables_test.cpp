/*
 * Checks the tables that turn numeric protocol fields into display texts. These cover board-type
 * nibbles and their kinds, network-setup result codes in single-box and multiple-row forms, and
 * update-step results per sub-command. Each test walks the known codes plus a few outside them,
 * and expects a null text wherever no message exists.
 */
#include "discovery/broadcast_tables.h"

#include <gtest/gtest.h>

#include "discovery/broadcast_messages.h"

namespace discovery {
namespace {

TEST(BroadcastTables, BoardTypeOfEveryNibble) {
    const char* expected[16] = {"Olvik",   "Pesmar",  "Rundel",  "Sabrik",  "Sabrik",  "Unknown",
                                "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown",
                                "Unknown", "Unknown", "Unknown", "Unknown"};
    // Kinds follow the texts, so nibbles 3 and 4 share one name and one kind, and every "Unknown"
    // maps to kind 0.
    const int kinds[16] = {1, 2, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t nibble = 0; nibble < 16; ++nibble) {
        EXPECT_EQ(BoardTypeText(nibble), expected[nibble]) << int(nibble);
        EXPECT_EQ(BoardKindOfText(BoardTypeText(nibble)), kinds[nibble]) << int(nibble);
    }
    // Matching a text to its kind is case-sensitive, so a lowercase spelling of a known name falls
    // back to kind 0.
    EXPECT_EQ(BoardKindOfText("olvik"), 0);
}

TEST(BroadcastTables, NetworkSetupResultTexts) {
    EXPECT_FALSE(NetworkSetupResultText(1).singleBox);
    EXPECT_EQ(NetworkSetupResultText(1).multipleRow, "Checking...");
    EXPECT_EQ(NetworkSetupResultText(2).singleBox, "Error: Unknown");
    // Code 3's two forms differ only in the line break before the parenthesis: one suits a box and
    // the other a single row.
    EXPECT_EQ(NetworkSetupResultText(3).singleBox,
              "Error: Permission denied. \n (Please, check your ID or Password.)");
    EXPECT_EQ(NetworkSetupResultText(3).multipleRow,
              "Error: Permission denied. (Please, check your ID or Password.)");
    EXPECT_EQ(NetworkSetupResultText(4).multipleRow, "Error: Invalid address.");
    EXPECT_EQ(NetworkSetupResultText(5).singleBox, "Error: Invalid web port.");
    EXPECT_EQ(NetworkSetupResultText(6).multipleRow, "Error: Invalid stream port.");
    // Codes 0, 7 and 255 lie outside the known range 1 to 6, so both forms must be null for them.
    for (uint8_t code : {0, 7, 0xFF}) {
        EXPECT_FALSE(NetworkSetupResultText(code).singleBox) << int(code);
        EXPECT_FALSE(NetworkSetupResultText(code).multipleRow) << int(code);
    }
}

TEST(BroadcastTables, UpdateStepResultTexts) {
    EXPECT_FALSE(UpdateStepResultText(kSubUpdateStart, 1));
    EXPECT_EQ(UpdateStepResultText(kSubUpdateBlock, 2), "Error: Receiving the update file.");
    EXPECT_EQ(UpdateStepResultText(kSubUpdateWrite, 3), "Error: Updating.");
    EXPECT_EQ(UpdateStepResultText(kSubUpdateStart, 4),
              "Error: Permission denied. \n (Please, check your ID or Password.)");
    EXPECT_EQ(UpdateStepResultText(kSubUpdateBlock, 5), "Error: Lost file blocks.");
    // Only the start step formats an unknown code as hex text. For the same code 0x9C, the block
    // and write steps give null.
    EXPECT_EQ(UpdateStepResultText(kSubUpdateStart, 0x9C), "Error: Unknown error (9C)");
    EXPECT_FALSE(UpdateStepResultText(kSubUpdateBlock, 0x9C));
    EXPECT_FALSE(UpdateStepResultText(kSubUpdateWrite, 0x9C));
}

}  // namespace
}  // namespace discovery
