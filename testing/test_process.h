#pragma once
// What a test process knows of itself: the range of UDP ports it takes its groups from, what it
// holds (the entries of a /proc/self folder), and a polling wait for a condition other threads
// bring about.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Waits until /proc/self/task no longer lists the thread: the kernel wakes a join before it
// takes an ending thread out of the list, so a thread that was joined may still be counted for
// a moment, longer on a busy machine.
inline void WaitUntilThreadGone(pid_t tid) {
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    struct stat info {};
    while (::stat(entry.c_str(), &info) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Threads of this process. The first thread a process makes may bring a sanitizer's own
// background thread with it, so one thread is made and joined (and gone) before the first count:
// a count taken before a test's first thread then still matches the count after it ends.
inline size_t ThreadCount() {
    static const bool settled = [] {
        pid_t tid = 0;
        std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
        WaitUntilThreadGone(tid);
        return true;
    }();
    (void)settled;
    return FolderEntries("/proc/self/task");
}

// The count once threads that were joined have left the list: waits, up to limit, until there
// are at most `expected`. A thread that still runs is never waited away, so a count above
// `expected` is one that did not stop.
inline size_t ThreadCountAfterJoin(size_t expected,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t count = ThreadCount();
    while (count > expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

// This process's threads as "name[tid] state", for a message when a count comes out wrong.
inline std::string ThreadNames() {
    std::string names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            std::ifstream comm(task + "/comm");
            std::string name;
            std::getline(comm, name);
            // The state is the field after the name's closing parenthesis in stat.
            std::ifstream stat(task + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            const std::string state = close != std::string::npos && close + 2 < line.size()
                                          ? line.substr(close + 2, 1)
                                          : "?";
            names += (names.empty() ? "" : ", ") + name + "[" + entry->d_name + "] " + state;
        }
        ::closedir(dir);
    }
    return "threads: " + names;
}

// This process's descriptors as "fd -> target", for a message when a count comes out wrong.
inline std::string DescriptorTargets() {
    std::string targets;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::to_string(own) == entry->d_name) {
                continue;
            }
            char target[512] = {};
            const ssize_t length = ::readlink(
                (std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target - 1);
            targets += (targets.empty() ? "" : ", ") + std::string(entry->d_name) + " -> " +
                       (length > 0 ? std::string(target, static_cast<size_t>(length)) : "?");
        }
        ::closedir(dir);
    }
    return "descriptors: " + targets;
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
