// The found-camera list both finders keep: where a reply came from, MACs that answered with
// different addresses, the bound, and what confirms a network change.
#include "discovery/found_camera_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace discovery {
namespace {

// Written in upper case. The change-confirmation cases pass lower-case replies against it and
// still confirm, so MACs are compared without regard to case.
constexpr char kMac[] = "00:1A:2B:3C:4D:5E";

// Ports are fixed at 554 and 80, so each case varies only the MAC and the address the reply names.
// No expectation below depends on the ports.
FindReply Reply(std::string mac, std::string ip) {
    FindReply reply;
    reply.mac = std::move(mac);
    reply.ipAddress = std::move(ip);
    reply.streamPort = 554;
    reply.webPort = 80;
    return reply;
}

// inet_pton returns 1 for valid dotted IPv4 text. Bad text fails the running test but still yields
// the zeroed address, so the case goes on.
in_addr Address(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    return address;
}

TEST(FoundCameraTableTest, EachReplyAloneIsMarkedByWhereItCameFrom) {
    struct Case {
        const char* named;
        const char* source;  // nullptr: the transport did not say
        const char* mark;
    };
    // A mark appears only when a known source differs from the named text. An unknown or matching
    // source gives none, while an empty name, a leading zero or a host name all differ from the
    // source's dotted form.
    const Case cases[] = {
        {"198.51.100.11", "198.51.100.11", ""},
        {"198.51.100.11", nullptr, ""},
        {"198.51.100.11", "198.51.100.9", "(reply came from 198.51.100.9)"},
        {"", "198.51.100.9", "(reply came from 198.51.100.9)"},
        {"198.51.100.011", "198.51.100.11", "(reply came from 198.51.100.11)"},
        {"camera.local", "198.51.100.11", "(reply came from 198.51.100.11)"},
    };
    for (const Case& c : cases) {
        FoundCameraTable table;
        std::optional<in_addr> source;
        if (c.source != nullptr) {
            source = Address(c.source);
        }
        // Each case gets a fresh table, so this Add is its first and must create row 0.
        auto added = table.Add(Reply(kMac, c.named), source);
        ASSERT_EQ(added.outcome, FoundCameraTable::Outcome::kAdded) << c.named;
        const FoundCamera& camera = table.Cameras().at(0);
        EXPECT_EQ(FoundCameraMark(camera), c.mark) << c.named;
        // With one reply, SourceDiffers is true exactly when the expected mark is non-empty.
        EXPECT_EQ(camera.SourceDiffers(), *c.mark != '\0') << c.named;
        // One reply: no disagreement between replies.
        EXPECT_LE(camera.AddressCount(), 1u) << c.named;
        EXPECT_LE(camera.sourceAddresses.size(), 1u) << c.named;
        // sourceAddress keeps the sender's dotted text, or stays empty when the transport gave no
        // sender.
        EXPECT_EQ(camera.sourceAddress, c.source ? c.source : "") << c.named;
    }
}

// The two MACs differ only in case, so both replies land on one row. Whichever address came first
// stays listed and the second is named as the other, even when both sources are unknown.
TEST(FoundCameraTableTest, TwoAddressesForOneMacAreAConflictWhicheverCameFirst) {
    const FindReply genuine = Reply("00:1a:2b:3c:4d:5e", "198.51.100.11");
    const FindReply forged = Reply("00:1A:2B:3C:4D:5E", "198.51.100.99");
    struct Arrival {
        const FindReply* reply;
        const char* source;
    };
    struct Case {
        const char* name;
        Arrival first;
        Arrival second;
        const char* mark;
    };
    const Case cases[] = {
        {"genuine first",
         {&genuine, "198.51.100.11"},
         {&forged, "198.51.100.99"},
         "(conflict: 2 addresses, the other 198.51.100.99)"},
        {"forged first",
         {&forged, "198.51.100.99"},
         {&genuine, "198.51.100.11"},
         "(conflict: 2 addresses, the other 198.51.100.11)"},
        {"unknown sources",
         {&genuine, nullptr},
         {&forged, nullptr},
         "(conflict: 2 addresses, the other 198.51.100.99)"},
    };
    for (const Case& c : cases) {
        FoundCameraTable table;
        auto source = [](const char* text) {
            return text ? std::optional<in_addr>(Address(text)) : std::nullopt;
        };
        EXPECT_EQ(table.Add(*c.first.reply, source(c.first.source)).outcome,
                  FoundCameraTable::Outcome::kAdded)
            << c.name;
        // A second address for a known MAC updates row 0 and reports kMarked rather than adding a
        // row.
        auto second = table.Add(*c.second.reply, source(c.second.source));
        EXPECT_EQ(second.outcome, FoundCameraTable::Outcome::kMarked) << c.name;
        EXPECT_EQ(second.row, 0u) << c.name;
        ASSERT_EQ(table.Size(), 1u) << c.name;
        EXPECT_EQ(table.Cameras()[0].AddressCount(), 2u) << c.name;
        EXPECT_EQ(FoundCameraMark(table.Cameras()[0]), c.mark) << c.name;
        // Hearing either again changes nothing.
        EXPECT_EQ(table.Add(*c.first.reply, source(c.first.source)).outcome,
                  FoundCameraTable::Outcome::kDuplicate)
            << c.name;
    }
}

// The words say what disagreed: different addresses named, or one address named by different
// senders, never the one for the other.
TEST(FoundCameraTableTest, TheMarkNamesWhatTheRepliesDisagreedOn) {
    struct Arrival {
        const char* named;
        const char* source;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> replies;
        const char* mark;
        size_t addressCount;
    };
    // Worked example for three addresses: four replies name .11, .99, .98 and .99 again, and the
    // repeat is not counted, giving 3 addresses with the others in arrival order. With six, only
    // three others are spelled out and the remaining 2 read "and 2 more". An empty named address
    // counts as one and reads "no address". The sender clause names the first sender that differed
    // (.66 in both two-sender orders) and counts distinct senders, so one sender heard twice adds
    // no count.
    const Case cases[] = {
        {"one address named by two senders",
         {{"198.51.100.11", "198.51.100.11"}, {"198.51.100.11", "198.51.100.66"}},
         "(reply came from 198.51.100.66) (2 senders named this address)",
         1},
        {"the same, the other sender first",
         {{"198.51.100.11", "198.51.100.66"}, {"198.51.100.11", "198.51.100.11"}},
         "(reply came from 198.51.100.66) (2 senders named this address)",
         1},
        {"one address named by three senders",
         {{"198.51.100.11", "198.51.100.11"},
          {"198.51.100.11", "198.51.100.66"},
          {"198.51.100.11", "198.51.100.67"}},
         "(reply came from 198.51.100.66) (3 senders named this address)",
         1},
        {"two addresses named, each from its own",
         {{"198.51.100.11", "198.51.100.11"}, {"198.51.100.99", "198.51.100.99"}},
         "(conflict: 2 addresses, the other 198.51.100.99)",
         2},
        {"three addresses named",
         {{"198.51.100.11", "198.51.100.11"},
          {"198.51.100.99", "198.51.100.99"},
          {"198.51.100.98", "198.51.100.98"},
          {"198.51.100.99", "198.51.100.99"}},
         "(conflict: 3 addresses, the others 198.51.100.99, 198.51.100.98)",
         3},
        {"six addresses named: a few are named",
         {{"198.51.100.11", "198.51.100.11"},
          {"198.51.100.91", "198.51.100.91"},
          {"198.51.100.92", "198.51.100.92"},
          {"198.51.100.93", "198.51.100.93"},
          {"198.51.100.94", "198.51.100.94"},
          {"198.51.100.95", "198.51.100.95"}},
         "(conflict: 6 addresses, the others 198.51.100.91, 198.51.100.92, 198.51.100.93 and 2 "
         "more)",
         6},
        {"an empty address named after one",
         {{"198.51.100.11", "198.51.100.11"}, {"", "198.51.100.11"}},
         "(reply came from 198.51.100.11) (conflict: 2 addresses, the other no address)",
         2},
        {"two addresses named, one from elsewhere",
         {{"198.51.100.11", "198.51.100.66"}, {"198.51.100.99", "198.51.100.99"}},
         "(reply came from 198.51.100.66) (conflict: 2 addresses, the other 198.51.100.99)",
         2},
        {"one reply from elsewhere",
         {{"198.51.100.11", "198.51.100.66"}},
         "(reply came from 198.51.100.66)",
         1},
        {"one sender twice from elsewhere",
         {{"198.51.100.11", "198.51.100.66"}, {"198.51.100.11", "198.51.100.66"}},
         "(reply came from 198.51.100.66)",
         1},
    };
    for (const Case& c : cases) {
        FoundCameraTable table;
        for (const Arrival& reply : c.replies) {
            // Every arrival here has a known source, so sender marks can appear in any case.
            table.Add(Reply(kMac, reply.named), Address(reply.source));
        }
        ASSERT_EQ(table.Size(), 1u) << c.name;
        EXPECT_EQ(FoundCameraMark(table.Cameras()[0]), c.mark) << c.name;
        EXPECT_EQ(table.Cameras()[0].AddressCount(), c.addressCount) << c.name;
    }
}

// DoubtLine is empty for an empty table and for rows without a mark. Otherwise it lists marked
// rows in row order, each by its listed address, or by its MAC when that address is empty, as for
// 00:03 below.
TEST(FoundCameraTableTest, TheDoubtLineNamesEachDoubtfulCameraByItsListedAddress) {
    FoundCameraTable table;
    EXPECT_EQ(table.DoubtLine(), "");
    table.Add(Reply("00:1A:2B:00:00:01", "198.51.100.11"), Address("198.51.100.11"));
    EXPECT_EQ(table.DoubtLine(), "") << "a camera answering from its own address is no doubt";
    table.Add(Reply("00:1A:2B:00:00:02", "198.51.100.12"), Address("198.51.100.9"));
    table.Add(Reply("00:1A:2B:00:00:01", "198.51.100.99"), Address("198.51.100.99"));
    EXPECT_EQ(table.DoubtLine(),
              "In doubt: 198.51.100.11 (conflict: 2 addresses, the other 198.51.100.99); "
              "198.51.100.12 (reply came from "
              "198.51.100.9).");
    table.Add(Reply("00:1A:2B:00:00:03", ""), Address("198.51.100.9"));
    // Six more MACs all name .50 from .9, making nine doubtful rows: three are spelled out and the
    // other 6 become "and 6 more".
    for (int i = 4; i < 10; ++i) {
        // 18 bytes hold the 17-character MAC and snprintf's terminator.
        char mac[18];
        std::snprintf(mac, sizeof mac, "00:1A:2B:00:00:%02X", i);
        table.Add(Reply(mac, "198.51.100.50"), Address("198.51.100.9"));
    }
    EXPECT_EQ(table.DoubtLine(),
              "In doubt: 198.51.100.11 (conflict: 2 addresses, the other 198.51.100.99); "
              "198.51.100.12 (reply came from "
              "198.51.100.9); 00:1A:2B:00:00:03 (reply came from 198.51.100.9); and 6 more.");
}

// With a bound of 1 the second camera overflows. The line then joins the count,
// kMoreCamerasAnswered, the doubt line for the listed camera and finally the extra text, separated
// by single spaces; the unlisted camera from .13 appears in none of them.
TEST(FoundCameraTableTest, TheEndOfSearchLineEndsWithTheExtraText) {
    FoundCameraTable table(FoundCameraLimits{1});
    EXPECT_EQ(table.EndOfSearchLine(), "0 device(s) found.");
    EXPECT_EQ(table.EndOfSearchLine("Port held."), "0 device(s) found. Port held.");
    table.Add(Reply("00:1A:2B:00:00:02", "198.51.100.12"), Address("198.51.100.9"));
    table.Add(Reply("00:1A:2B:00:00:03", "198.51.100.13"), Address("198.51.100.13"));
    EXPECT_EQ(table.EndOfSearchLine("Port held."),
              "1 device(s) found. " + std::string(kMoreCamerasAnswered) +
                  " In doubt: 198.51.100.12 (reply came from 198.51.100.9). Port held.");
}

// The same MAC in another case, naming the same address from the same sender, is reported as
// kDuplicate and leaves the row unmarked.
TEST(FoundCameraTableTest, TheSameAnswerTwiceIsADuplicate) {
    FoundCameraTable table;
    const in_addr source = Address("198.51.100.11");
    table.Add(Reply("00:1a:2b:3c:4d:5e", "198.51.100.11"), source);
    auto again = table.Add(Reply("00:1A:2B:3C:4D:5E", "198.51.100.11"), source);
    EXPECT_EQ(again.outcome, FoundCameraTable::Outcome::kDuplicate);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(FoundCameraMark(table.Cameras()[0]), "");
}

// An address named by several MACs, or sent by several hosts, marks every row listed at it, with
// the other camera named; a row that was marked already by a later answer is reported to be shown
// again. A camera that moved by a network change leaves its doubts behind.
TEST(FoundCameraTableTest, OneAddressNamedByTwoCamerasOrTwoSendersMarksEveryRowAtIt) {
    FoundCameraTable table;
    // Nothing else is listed at .151 yet, so no earlier row needs showing again.
    auto a = table.Add(Reply("00:1A:2B:00:00:0A", "198.51.100.151"), Address("198.51.100.151"));
    EXPECT_TRUE(a.remarked.empty());
    auto b = table.Add(Reply("00:1a:2b:00:00:0b", "198.51.100.151"), Address("198.51.100.151"));
    EXPECT_EQ(b.outcome, FoundCameraTable::Outcome::kAdded);
    // remarked lists the rows whose marks this Add changed: row 0 now shares .151 with the new row
    // 1.
    EXPECT_EQ(b.remarked, std::vector<size_t>{0});
    auto c = table.Add(Reply("00:1A:2B:00:00:0C", "198.51.100.13"), Address("198.51.100.13"));
    auto forged = table.Add(Reply("00:1A:2B:00:00:0D", "198.51.100.13"), Address("198.51.100.201"));
    // D names .13 but speaks from .201, so row 2 (C, listed at .13) gains a mark too.
    EXPECT_EQ(forged.remarked, std::vector<size_t>{2});
    // Without a known sender nothing says who holds an address.
    table.Add(Reply("00:1A:2B:00:00:0E", "198.51.100.14"), std::nullopt);
    table.Add(Reply("00:1A:2B:00:00:0F", "198.51.100.14"), std::nullopt);
    // Rows are A, B, C, D, E, F in order. A and B both answered from .151 itself, so they read as
    // two cameras holding it and name each other by MAC as received. C and D read as two senders
    // naming .13, with D adding where its reply came from. E and F share .14 but stay clear
    // because no sender is known.
    const std::vector<std::string> marks = {
        "(2 cameras hold this address, the other 00:1a:2b:00:00:0b)",
        "(2 cameras hold this address, the other 00:1A:2B:00:00:0A)",
        "(2 senders named this address)",
        "(reply came from 198.51.100.201) (2 senders named this address)",
        "",
        "",
    };
    auto shown = [&] {
        std::vector<std::string> texts;
        for (const FoundCamera& camera : table.Cameras()) {
            texts.push_back(FoundCameraMark(camera));
        }
        return texts;
    };
    EXPECT_EQ(shown(), marks);
    // Only rows 0 to 3 are doubtful: three are spelled out in row order and row 3 becomes "and 1
    // more".
    EXPECT_EQ(table.DoubtLine(),
              "In doubt: 198.51.100.151 (2 cameras hold this address, the other "
              "00:1a:2b:00:00:0b); 198.51.100.151 (2 cameras hold this address, the other "
              "00:1A:2B:00:00:0A); 198.51.100.13 (2 senders named this address); and 1 more.");

    // A third camera at .151: each row names the two others.
    table.Add(Reply("00:1A:2B:00:00:10", "198.51.100.151"), Address("198.51.100.151"));
    // Row 6 (MAC ending 10) joins .151, so row 0's others are B and the new row, listed in row
    // order without itself.
    EXPECT_EQ(FoundCameraMark(table.Cameras()[0]),
              "(3 cameras hold this address, the others 00:1a:2b:00:00:0b, 00:1A:2B:00:00:10)");

    // The forged row's camera answers a change from .40: its row and the real camera's are clear.
    auto moved = table.Readdress("00:1a:2b:00:00:0d", "198.51.100.40");
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<size_t>{2, 3}));
    EXPECT_EQ(FoundCameraMark(table.Cameras()[2]), "");
    EXPECT_EQ(FoundCameraMark(table.Cameras()[3]), "");
    EXPECT_EQ(table.Cameras()[3].reply.ipAddress, "198.51.100.40");
    // A camera moving onto .13 shares it with the camera there.
    moved = table.Readdress("00:1A:2B:00:00:0A", "198.51.100.13");
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<size_t>{0, 1, 2, 6}));
    EXPECT_EQ(FoundCameraMark(table.Cameras()[0]),
              "(2 cameras hold this address, the other 00:1A:2B:00:00:0C)");
    EXPECT_EQ(FoundCameraMark(table.Cameras()[1]),
              "(2 cameras hold this address, the other 00:1A:2B:00:00:10)");
    // An unlisted MAC changes nothing and returns no rows.
    EXPECT_TRUE(table.Readdress("00:1A:2B:00:00:99", "198.51.100.1").empty());
    (void)c;
}

// A flood of MACs answering from one address: the marks stop counting at "more than 9", so the
// rows already listed are shown again only while their marks change, not once per answer.
TEST(FoundCameraTableTest, AFloodAtOneAddressStopsRemarkingTheRowsThere) {
    // Worked count: the tenth camera (i = 9) pushes the count past 9. From then on each mark reads
    // "more than 9" with the same first three others, so further rows change no listed mark and
    // remarked stays empty. Before that, each Add remarks at most the earlier rows, well under the
    // 100 allowed.
    FoundCameraTable table;
    size_t remarked = 0;
    for (int i = 0; i < 50; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
        auto added = table.Add(Reply(mac, "198.51.100.9"), Address("198.51.100.9"));
        ASSERT_EQ(added.outcome, FoundCameraTable::Outcome::kAdded);
        if (i >= 10) {
            EXPECT_TRUE(added.remarked.empty()) << i;
        }
        remarked += added.remarked.size();
    }
    EXPECT_LE(remarked, 10u * 10u);
    EXPECT_EQ(FoundCameraMark(table.Cameras()[0]),
              "(more than 9 cameras hold this address, the others 02:00:00:00:00:01, "
              "02:00:00:00:00:02, 02:00:00:00:00:03 and more)");
    // The last row names the first three rows, since a row skips itself among the others.
    EXPECT_EQ(FoundCameraMark(table.Cameras()[49]),
              "(more than 9 cameras hold this address, the others 02:00:00:00:00:00, "
              "02:00:00:00:00:01, 02:00:00:00:00:02 and more)");
    // Five: counted exactly.
    FoundCameraTable few;
    for (int i = 0; i < 5; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
        few.Add(Reply(mac, "198.51.100.9"), Address("198.51.100.9"));
    }
    // At five cameras the count is exact: four others, three spelled out, then "and 1 more".
    EXPECT_EQ(FoundCameraMark(few.Cameras()[0]),
              "(5 cameras hold this address, the others 02:00:00:00:00:01, 02:00:00:00:00:02, "
              "02:00:00:00:00:03 and 1 more)");
}

// The default bound is 1024. The MACs take i / 256 and i % 256 as their last two bytes, so all
// 5000 differ. From i = 1024 each Add returns kOverflow and is counted, giving Unlisted 5000 -
// 1024 = 3976.
TEST(FoundCameraTableTest, FiveThousandMacsStopAtTheBoundWithALine) {
    FoundCameraTable table;
    ASSERT_EQ(table.Limits().maxCameras, 1024u);
    EXPECT_EQ(table.OverflowLine(), "");
    for (int i = 0; i < 5000; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
        auto added = table.Add(Reply(mac, "198.51.100.9"), Address("198.51.100.9"));
        EXPECT_EQ(added.outcome, i < 1024 ? FoundCameraTable::Outcome::kAdded
                                          : FoundCameraTable::Outcome::kOverflow)
            << i;
    }
    EXPECT_EQ(table.Size(), 1024u);
    EXPECT_EQ(table.Unlisted(), 5000u - 1024u);
    EXPECT_EQ(table.OverflowLine(), "More cameras answered than are listed.");
    // A listed camera still gets its marks past the bound.
    auto marked = table.Add(Reply("02:00:00:00:00:05", "198.51.100.10"), Address("198.51.100.10"));
    EXPECT_EQ(marked.outcome, FoundCameraTable::Outcome::kMarked);
    EXPECT_EQ(marked.row, 5u);

    // Clear empties the rows and the overflow line alike.
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.OverflowLine(), "");
}

// With maxCameras 2 the third MAC overflows. Names that are not IPv4 text, and unknown sources,
// are still listed.
TEST(FoundCameraTableTest, TheBoundComesFromTheLimits) {
    FoundCameraTable table(FoundCameraLimits{2});
    EXPECT_EQ(table.Add(Reply("02:00:00:00:00:01", "a"), std::nullopt).outcome,
              FoundCameraTable::Outcome::kAdded);
    EXPECT_EQ(table.Add(Reply("02:00:00:00:00:02", "b"), std::nullopt).outcome,
              FoundCameraTable::Outcome::kAdded);
    EXPECT_EQ(table.Add(Reply("02:00:00:00:00:03", "c"), std::nullopt).outcome,
              FoundCameraTable::Outcome::kOverflow);
    EXPECT_EQ(table.OverflowLine(), kMoreCamerasAnswered);
}

// CheckChangeConfirmation takes the reply, the changed camera's MAC, the address asked for and the
// sender. It confirms only when the MACs match without regard to case, the named address equals
// the asked one (any address when asked is empty), and a known sender equals the named address. A
// different MAC, or a known sender other than the named address, gives kNotThisCamera even when
// the asked address is named. A matching MAC naming another address or an empty one gives
// kOtherAddress.
TEST(ChangeConfirmationTest, OnlyTheChangedCameraAtTheAskedAddressConfirms) {
    struct Case {
        const char* mac;
        const char* named;
        const char* source;  // nullptr: unknown
        const char* asked;   // "": a dynamic address was asked for
        ChangeConfirmation expected;
    };
    using C = ChangeConfirmation;
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e", "198.51.100.21", "198.51.100.21", "198.51.100.21", C::kConfirmed},
        {"00:1A:2B:3C:4D:5E", "198.51.100.21", nullptr, "198.51.100.21", C::kConfirmed},
        {"00:1a:2b:3c:4d:5e", "198.51.100.40", "198.51.100.40", "", C::kConfirmed},
        {"00:1a:2b:3c:4d:5f", "198.51.100.21", "198.51.100.21", "198.51.100.21", C::kNotThisCamera},
        {"00:1a:2b:3c:4d:5e", "198.51.100.21", "198.51.100.9", "198.51.100.21", C::kNotThisCamera},
        {"00:1a:2b:3c:4d:5e", "198.51.100.21", "198.51.100.9", "", C::kNotThisCamera},
        {"00:1a:2b:3c:4d:5e", "198.51.100.22", "198.51.100.22", "198.51.100.21", C::kOtherAddress},
        {"00:1a:2b:3c:4d:5e", "198.51.100.22", nullptr, "198.51.100.21", C::kOtherAddress},
        {"00:1a:2b:3c:4d:5e", "", nullptr, "198.51.100.21", C::kOtherAddress},
    };
    for (const Case& c : cases) {
        std::optional<in_addr> source;
        if (c.source != nullptr) {
            source = Address(c.source);
        }
        EXPECT_EQ(CheckChangeConfirmation(Reply(c.mac, c.named), kMac, c.asked, source), c.expected)
            << c.mac << ' ' << c.named << ' ' << (c.source ? c.source : "-") << ' ' << c.asked;
    }
}

}  // namespace
}  // namespace discovery
