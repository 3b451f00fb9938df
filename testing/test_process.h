#pragma once
// What a test process knows of itself: the range of UDP ports it takes its groups from, what it
// holds (the entries of a /proc/self folder), and a polling wait for a condition other threads
// bring about.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

struct PortRange {
    unsigned low = 0;
    unsigned high = 0;
};

// Test processes run side by side: each takes its UDP port groups from a range of its own.
inline PortRange OwnPortRange() {
    const unsigned low = 20000 + static_cast<unsigned>(::getpid() % 70) * 600;
    return {low, low + 500};
}

// Entries of a folder such as /proc/self/fd or /proc/self/task, 0 when it cannot be read.
inline size_t FolderEntries(const char* folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Threads of this process. The first thread a process makes may bring a sanitizer's own
// background thread with it, so one thread is made and joined before the first count: a count
// taken before a test's first thread then still matches the count after it ends.
inline size_t ThreadCount() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    return FolderEntries("/proc/self/task");
}

// The names of this process's threads, for a message when a count comes out wrong.
inline std::string ThreadNames() {
    std::string names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names += (names.empty() ? "" : ", ") + name;
        }
        ::closedir(dir);
    }
    return names;
}

// ThreadCount() without the threads of Qt's global pool: Qt starts them for its own work (file
// information, lookups) and ends them on its own timer, not when the code under test stops.
inline size_t ThreadCountOutsideQtPool() {
    size_t pooled = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (entry->d_name[0] != '.' && std::getline(comm, name) && name == "Thread (pooled)") {
                ++pooled;
            }
        }
        ::closedir(dir);
    }
    return ThreadCount() - pooled;
}

// Until done() holds, or false once limit has passed.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_support
