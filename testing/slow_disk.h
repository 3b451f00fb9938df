#pragma once
// The slow disk of slow_fsync/ as a test drives it: the flush of every file of at least
// heldBytes (0: every flush) is held until Release() (or holdMs, so a recorder that waits for it
// still ends),
// and the test reads how many flushes were held and how many have ended. The shim must be
// preloaded (camsuite_test's PRELOAD); the settings live in the environment, so make this before
// the threads under test start and let it go after they stop.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "testing/temp_folder.h"

namespace testing_support {

class SlowDisk {
public:
    SlowDisk(uint64_t heldBytes, int holdMs) : m_folder("slow-disk") {
        ::setenv("CAMSUITE_SLOW_FSYNC_BYTES", std::to_string(heldBytes).c_str(), 1);
        ::setenv("CAMSUITE_SLOW_FSYNC_MS", std::to_string(holdMs).c_str(), 1);
        ::setenv("CAMSUITE_SLOW_FSYNC_GATE", m_folder.Path("gate").c_str(), 1);
        ::setenv("CAMSUITE_SLOW_FSYNC_LOG", m_folder.Path("log").c_str(), 1);
    }
    ~SlowDisk() {
        Release();
        for (const char* name : {"CAMSUITE_SLOW_FSYNC_BYTES", "CAMSUITE_SLOW_FSYNC_MS",
                                 "CAMSUITE_SLOW_FSYNC_GATE", "CAMSUITE_SLOW_FSYNC_LOG"}) {
            ::unsetenv(name);
        }
    }
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    // Whether the shim stands in front of the C library in this process.
    static bool Preloaded() {
        const char* preload = std::getenv("LD_PRELOAD");
        return preload != nullptr && std::string(preload).find("slow_fsync") != std::string::npos;
    }
    // Flushes held so far, and those of them that have ended.
    int Held() const { return Lines("held "); }
    int Ended() const { return Lines("released "); }
    // Flushes that ran out their time instead of being released.
    int TimedOut() const { return Lines("released time"); }
    // Ends every held flush, now and from now on.
    void Release() { std::ofstream(m_folder.Path("gate")) << "open"; }

private:
    int Lines(const std::string& start) const {
        std::ifstream in(m_folder.Path("log"));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            count += line.rfind(start, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    TempFolder m_folder;
};

}  // namespace testing_support
