/*
 * Tests CVector, a vector of item pointers built from an initial capacity, a growth step and an
 * ownership flag. Add returns the new item's index, and a full vector grows by its step and traces
 * one warning line. At returns null outside the stored range. An owning vector deletes items on
 * RemoveAt, Clear and destruction; a borrowing one never deletes them.
 */
#include "viewer/core/vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace/notepad_trace.h"

namespace viewer {
namespace {

// Counts its own destructions through a shared int, so a test can tell which removals deleted an
// item.
struct Counted {
    explicit Counted(int* deletions) : m_deletions(deletions) {}
    ~Counted() { ++*m_deletions; }
    int* m_deletions;
};

TEST(CVector, GrowsByItsStepWithOneWarning) {
    std::vector<std::string> lines;
    platform::ScopedTraceHook hook([&](std::string_view line) { lines.emplace_back(line); });
    // Eleven items into capacity 10: the eleventh Add triggers a single growth by the step of 10,
    // giving capacity 20 and exactly one warning line.
    int items[11];
    CVector<int> vector(10, 10, false);
    for (int& item : items) {
        EXPECT_EQ(vector.Add(&item), &item - items);
    }
    EXPECT_EQ(vector.Count(), 11);
    EXPECT_EQ(vector.Capacity(), 20);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Warning : has been overflow but growing up vector. (+10)\n"});
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(vector.At(i), &items[i]);
    }
    EXPECT_EQ(vector.At(11), nullptr);
    EXPECT_EQ(vector.At(-1), nullptr);
}

TEST(CVector, ZeroCapacityAndStepStillGrow) {
    platform::ScopedTraceHook hook([](std::string_view) {});
    int a, b, c;
    // Capacity 0 and step 0 still accept three items, so growth makes room even when the step is
    // zero.
    CVector<int> vector(0, 0, false);
    for (int* item : {&a, &b, &c}) {
        EXPECT_GE(vector.Add(item), 0);
    }
    EXPECT_EQ(vector.Count(), 3);
    EXPECT_EQ(vector.At(2), &c);
}

TEST(CVector, OwningVectorDeletesWhatItHolds) {
    int deletions = 0;
    {
        CVector<Counted> vector(4, 4, true);
        for (int i = 0; i < 4; ++i) {
            vector.Add(new Counted(&deletions));
        }
        Counted* third = vector.At(3);
        // Removing index 1 deletes that item and shifts the later ones down: the item that was at
        // 3 is now at 2, and index 3 is out of range.
        EXPECT_TRUE(vector.RemoveAt(1));
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(vector.Count(), 3);
        EXPECT_EQ(vector.At(2), third);
        EXPECT_FALSE(vector.RemoveAt(3));
        vector.Clear();
        EXPECT_EQ(deletions, 4);
        EXPECT_EQ(vector.Count(), 0);
        vector.Add(new Counted(&deletions));
    }
    // Destruction deleted the one item added after Clear, bringing the count from 4 to 5.
    EXPECT_EQ(deletions, 5);

    Counted kept(&deletions);
    {
        // A borrowing vector only drops its pointers: the stack object is removed and added again
        // without being deleted, so the count stays at 5.
        CVector<Counted> borrowing(1, 1, false);
        borrowing.Add(&kept);
        borrowing.RemoveAt(0);
        borrowing.Add(&kept);
    }
    EXPECT_EQ(deletions, 5);
}

}  // namespace
}  // namespace viewer
