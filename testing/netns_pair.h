#pragma once
// Tests that reach simulated cameras by broadcast run only inside the namespaces
// tools/netns/pair-run makes and removes. The finder broadcasts on every interface it sees, so
// this is the one thing that keeps it off a real LAN: anywhere else such a test skips, and where
// the environment only claims a pair-run namespace, it fails without starting the finder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace testing_support {

namespace netns_detail {

inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace netns_detail

// Whether pair-run claims to have started this process (it sets CAMSUITE_NETNS=1).
inline bool ClaimsNetnsPair() {
    const char* inside = std::getenv("CAMSUITE_NETNS");
    return inside != nullptr && std::string(inside) == "1";
}

// Whether this process runs in the namespace pair-run made for it: the one
// CAMSUITE_NETNS_NAME names under /run/netns is this process's own, and not the machine's.
inline bool InsideNetnsPair() {
    const char* name = std::getenv("CAMSUITE_NETNS_NAME");
    if (!ClaimsNetnsPair() || name == nullptr) {
        return false;
    }
    const std::string text(name);
    if (text.rfind("camsuite-", 0) != 0 || text.find('/') != std::string::npos) {
        return false;
    }
    struct stat own {
    }, made{}, machine{};
    if (::stat("/proc/self/ns/net", &own) != 0 ||
        ::stat(("/run/netns/" + text).c_str(), &made) != 0 || !netns_detail::SameFile(own, made)) {
        return false;
    }
    // Unreadable to an unprivileged user; the name check above already stands then.
    return ::stat("/proc/1/ns/net", &machine) != 0 || !netns_detail::SameFile(own, machine);
}

template <class Base = ::testing::Test>
class NetnsPairTest : public Base {
protected:
    void SetUp() override {
        if (!ClaimsNetnsPair()) {
            GTEST_SKIP() << "run through tools/netns/pair-run";
        }
        if (!InsideNetnsPair()) {
            GTEST_FAIL() << "CAMSUITE_NETNS is set, but this is not a namespace pair-run made: "
                            "the finder is not started";
        }
    }
};

}  // namespace testing_support
