/*
 * Checks which of a record's two callback forms InvokeCallback calls, and which of the record's
 * words CallbackPresent counts. Each table case builds a zeroed record, fills in the fields the
 * case sets, invokes it once and compares the single string the called form left behind.
 */
#include "streaming/common/records.h"

#include <gtest/gtest.h>

#include <vector>

namespace streaming {
namespace {

struct Calls {
    std::vector<std::string> seen;
};

// Fn1 records only info word 0, so with the test's info it always leaves "fn1:7".
void Fn1(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    static_cast<Calls*>(user)->seen.push_back("fn1:" + std::to_string(info->word[0]));
}

// Fn2 records a, b, info word 0 and args word 0; with a=1, b=0 this gives "fn2:1,0:7:9".
void Fn2(void* user, uintptr_t a, uintptr_t b, StreamFrameInfo* info, StreamFrameArgs* args) {
    static_cast<Calls*>(user)->seen.push_back("fn2:" + std::to_string(a) + "," + std::to_string(b) +
                                              ":" + std::to_string(info->word[0]) + ":" +
                                              std::to_string(args->word[0]));
}

TEST(CallbackRule, WhichFormIsCalled) {
    struct Case {
        const char* name;
        bool fn1;
        bool fn2;
        uintptr_t a, b, reserved1;
        const char* expected;  // empty: nothing called
    };
    const Case cases[] = {
        {"fn1 only", true, false, 0, 0, 0, "fn1:7"},
        {"fn1 wins over fn2", true, true, 1, 1, 0, "fn1:7"},
        {"fn2 with a=b=0 gets nothing", false, true, 0, 0, 0, ""},
        {"fn2 with a set", false, true, 1, 0, 0, "fn2:1,0:7:9"},
        {"fn2 with b set", false, true, 0, 5, 0, "fn2:0,5:7:9"},
        {"reserved word alone: present, nothing to call", false, false, 1, 1, 3, ""},
        {"empty record", false, false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Calls calls;
        cb_struct record{};
        record.user = &calls;
        record.a = c.a;
        record.b = c.b;
        record.reserved1 = c.reserved1;
        record.fn1 = c.fn1 ? &Fn1 : nullptr;
        record.fn2 = c.fn2 ? &Fn2 : nullptr;
        // Every case passes 7 in info word 0 and 9 in args word 0, the numbers the expected
        // strings carry.
        InvokeCallback(record, StreamFrameInfo{{7, 0, 0, 0}}, StreamFrameArgs{{9, 0, 0, 0}});
        std::string got = calls.seen.empty() ? "" : calls.seen.front();
        EXPECT_EQ(got, c.expected) << c.name;
        // At most one form runs per record, even when both fn1 and fn2 are set.
        EXPECT_LE(calls.seen.size(), 1u) << c.name;
    }
}

TEST(CallbackRule, PresenceCountsOnlyUpperWords) {
    cb_struct record{};
    record.a = 1;
    record.b = 1;
    // a and b being set do not make a record present; here reserved2 does.
    EXPECT_FALSE(CallbackPresent(record));
    record.reserved2 = 1;
    EXPECT_TRUE(CallbackPresent(record));
}

}  // namespace
}  // namespace streaming
