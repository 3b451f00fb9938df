#include "streaming/rtsp/client_port_table.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace streaming {
namespace {

TEST(ClientPortTable, GroupsInTableOrderAndReuse) {
    ClientPortTable table;
    EXPECT_EQ(table.GroupCount(), 84u);  // 10000 .. 10498
    EXPECT_EQ(table.Take(), 10000);
    EXPECT_EQ(table.Take(), 10006);
    table.GiveBack(10000);
    EXPECT_EQ(table.Take(), 10000);  // first free entry again
    table.GiveBack(12345);           // unknown: nothing happens
    table.GiveBack(10006);
    table.GiveBack(10006);  // twice: still just one free group
    EXPECT_EQ(table.Take(), 10006);
    EXPECT_EQ(table.Take(), 10012);
}

TEST(ClientPortTable, ExhaustionGivesNoGroup) {
    ClientPortTable table;
    for (int i = 0; i < 84; ++i) {
        ASSERT_TRUE(table.Take().has_value()) << i;
    }
    EXPECT_FALSE(table.Take().has_value());  // never ports 0 to 5
    table.GiveBack(10498);
    EXPECT_EQ(table.Take(), 10498);
}

TEST(ClientPortTable, RangeBounds) {
    struct Case {
        unsigned low, high;
        uint16_t storedHigh;
    };
    const Case cases[] = {
        {20000, 30000, 20500}, {20000, 20005, 20012},
        {20000, 20100, 20100}, {30000, 20000, 30012},  // inverted: the smallest span
        {65530, 65535, 65535},                         // clamped, not wrapped
    };
    for (const Case& c : cases) {
        ClientPortTable table;
        table.SetPortRange(c.low, c.high);
        EXPECT_EQ(table.Low(), static_cast<uint16_t>(c.low));
        EXPECT_EQ(table.High(), c.storedHigh) << c.low << "-" << c.high;
    }
}

TEST(ClientPortTable, NewRangeTakesEffectWhenNoGroupIsInUse) {
    ClientPortTable table;
    uint16_t held = *table.Take();
    table.SetPortRange(20000, 20100);
    EXPECT_EQ(table.Take(), 10006);  // the old layout stays while a group is out
    table.GiveBack(10006);
    table.GiveBack(held);
    EXPECT_EQ(table.Take(), 20000);
    EXPECT_EQ(table.GroupCount(), 17u);  // 20000 .. 20096
    table.SetPortRange(65530, 65535);
    EXPECT_EQ(table.GroupCount(), 17u);  // 20000's group is out: the old layout stays
    table.GiveBack(20000);
    EXPECT_EQ(table.GroupCount(), 1u);  // only 65530..65535 fits below the top
}

TEST(ClientPortTable, ConcurrentTakersGetDistinctGroups) {
    ClientPortTable table;
    std::vector<std::thread> threads;
    std::vector<std::vector<uint16_t>> taken(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                if (auto port = table.Take()) {
                    taken[t].push_back(*port);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<uint16_t> all;
    size_t count = 0;
    for (const auto& list : taken) {
        all.insert(list.begin(), list.end());
        count += list.size();
    }
    EXPECT_EQ(count, 80u);
    EXPECT_EQ(all.size(), 80u);
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

TEST(ClientPortTable, GroupsAnotherProcessHoldsAreSkipped) {
    ClientPortTable table;
    auto busy = [](uint16_t first) { return first != 10000 && first != 10012; };
    EXPECT_EQ(table.Take(busy), 10006);
    EXPECT_EQ(table.Take(busy), 10018);
    EXPECT_EQ(table.Take(), 10000);  // still free in the table
}

}  // namespace
}  // namespace streaming
