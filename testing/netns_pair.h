#pragma once
// Tests that reach simulated cameras by broadcast run only inside the two network namespaces
// tools/netns/pair-run makes and removes; anywhere else they skip rather than reach a real LAN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// Whether pair-run started this process (it sets CAMSUITE_NETNS=1).
inline bool InsideNetnsPair() {
    const char* inside = std::getenv("CAMSUITE_NETNS");
    return inside != nullptr && std::string(inside) == "1";
}

template <class Base = ::testing::Test>
class NetnsPairTest : public Base {
protected:
    void SetUp() override {
        if (!InsideNetnsPair()) {
            GTEST_SKIP() << "run through tools/netns/pair-run";
        }
    }
};

}  // namespace testing_support
