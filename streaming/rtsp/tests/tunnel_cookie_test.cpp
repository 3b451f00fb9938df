#include "streaming/rtsp/tunnel_cookie.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "streaming/common/crypto.h"

namespace streaming {
namespace {

// Made back to back, many share a microsecond of the clock.
TEST(TunnelCookie, CookiesMadeTogetherDifferAndKeepTheirForm) {
    static const std::regex kForm("[0-9a-f]{23}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string cookie = TunnelCookie();
        ASSERT_TRUE(std::regex_match(cookie, kForm)) << cookie;
        EXPECT_TRUE(seen.insert(cookie).second) << "made twice: " << cookie;
    }
}

int64_t Microseconds(const timeval& time) {
    return int64_t{time.tv_sec} * 1000000 + time.tv_usec;
}

// The MD5 of the clock's seconds, microseconds and a small counter is what an onlooker who saw
// when the tunnel was opened would try.
TEST(TunnelCookie, ACookieDoesNotFollowFromTheTimeItWasMade) {
    constexpr uint32_t kCountersTried = 4096;
    // Reading the clock around one cookie takes a few microseconds; a wider window, when the
    // thread was preempted, is measured again rather than searched.
    constexpr int64_t kWidestWindowUs = 50;
    timeval before{};
    timeval after{};
    std::string cookie;
    for (int attempt = 0; attempt < 200; ++attempt) {
        ::gettimeofday(&before, nullptr);
        cookie = TunnelCookie();
        ::gettimeofday(&after, nullptr);
        if (Microseconds(after) - Microseconds(before) <= kWidestWindowUs) {
            break;
        }
    }
    ASSERT_LE(Microseconds(after) - Microseconds(before), kWidestWindowUs);
    for (int64_t at = Microseconds(before); at <= Microseconds(after); ++at) {
        for (uint32_t counter = 1; counter <= kCountersTried; ++counter) {
            const uint32_t seed[3] = {static_cast<uint32_t>(at / 1000000),
                                      static_cast<uint32_t>(at % 1000000), counter};
            const std::string guess =
                Md5Hex(std::string_view(reinterpret_cast<const char*>(seed), sizeof seed));
            ASSERT_NE(guess.substr(0, 23), cookie) << "seconds, microseconds and " << counter;
        }
    }
}

}  // namespace
}  // namespace streaming
