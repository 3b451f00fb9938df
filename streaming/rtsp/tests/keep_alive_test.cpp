#include "streaming/rtsp/keep_alive.h"

#include <gtest/gtest.h>

namespace streaming {
namespace {

constexpr auto kSet = KeepAliveMethod::kSetParameter;
constexpr auto kGet = KeepAliveMethod::kGetParameter;
constexpr auto kOptions = KeepAliveMethod::kOptions;
constexpr auto kNone = KeepAliveMethod::kNone;

TEST(KeepAlive, MethodFollowsPublicAndRefusals) {
    struct Case {
        const char* name;
        std::optional<std::string> publicText;
        RefusedKeepAlives refused;
        bool needsPublic;
        KeepAliveMethod expected;
    };
    const std::string both = "OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, SET_PARAMETER";
    const std::string getOnly = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER";
    const std::string setOnly = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, SET_PARAMETER";
    const std::string neither = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN";
    const Case cases[] = {
        {"no Public", std::nullopt, 0, false, kSet},
        {"no Public, SET refused", std::nullopt, RefusedBit(kSet), false, kGet},
        {"no Public, both refused", std::nullopt, RefusedBit(kSet) | RefusedBit(kGet), false,
         kOptions},
        {"both listed", both, 0, false, kSet},
        {"both listed, SET refused", both, RefusedBit(kSet), false, kGet},
        {"only GET", getOnly, 0, false, kGet},
        {"only GET, refused", getOnly, RefusedBit(kGet), false, kOptions},
        {"only SET, refused: GET not offered", setOnly, RefusedBit(kSet), false, kOptions},
        {"neither", neither, 0, false, kOptions},
        {"neither, OPTIONS refused: still the last resort", neither, RefusedBit(kOptions), false,
         kOptions},
        {"variant without Public keeps silent", std::nullopt, 0, true, kNone},
        {"variant with Public", neither, 0, true, kOptions},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseKeepAlive(c.publicText, c.refused, c.needsPublic), c.expected) << c.name;
    }
    EXPECT_EQ(KeepAliveMethodName(kOptions), "OPTIONS");
}

// Each keep-alive leaves the camera time to answer before its timeout runs out.
TEST(KeepAlive, IntervalEndsBeforeTheTimeout) {
    struct Case {
        std::optional<int> timeout;
        uint64_t expectedMs;
    };
    const Case cases[] = {
        {60, 55000}, {10, 5000}, {30, 25000}, {9, 4500},  {6, 3000},   {5, 2500},
        {3, 1500},   {2, 1000},  {1, 1000},   {0, 55000}, {-4, 55000}, {std::nullopt, 55000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeepAliveIntervalMs(c.timeout, 60, 1000), c.expectedMs)
            << (c.timeout ? std::to_string(*c.timeout) : "none");
        if (c.timeout && *c.timeout > 1) {
            EXPECT_LT(KeepAliveIntervalMs(c.timeout, 60, 1000), *c.timeout * 1000ULL);
        }
    }
    // A compressed default, and the floor.
    EXPECT_EQ(KeepAliveIntervalMs(std::nullopt, 4, 1000), 2000u);
    EXPECT_EQ(KeepAliveIntervalMs(2, 60, 200), 1000u);
    EXPECT_EQ(KeepAliveIntervalMs(1, 60, 200), 500u);
}

}  // namespace
}  // namespace streaming
