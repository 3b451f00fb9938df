// The leak check of a process like the host's, whose threads hold thread-local blocks of modules
// loaded at run time: one such block that lands 16 bytes into a page must not end the check.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Runs threads until one holds the module's block 16 bytes into a page and keeps it while the
// leak check runs; the exit code says how it went.
[[noreturn]] void CheckLeaksWithABlockSixteenBytesIntoAPage() {
    void* module = dlopen(DYNAMIC_TLS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        _exit(3);
    }
    auto touch = reinterpret_cast<void* (*)()>(dlsym(module, "TouchThreadBlock"));
    std::atomic<bool> done{false};
    std::thread keeper;
    for (int i = 0; i < 4096 && !keeper.joinable(); ++i) {
        std::atomic<int> state{0};
        std::thread t([&] {
            const auto at = reinterpret_cast<uintptr_t>(touch());
            if (at % 4096 != 16) {
                state = 1;
                return;
            }
            state = 2;
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        while (state.load() == 0) {
            std::this_thread::yield();
        }
        if (state.load() == 2) {
            keeper = std::move(t);
        } else {
            t.join();
        }
    }
    if (!keeper.joinable()) {
        _exit(4);  // no block landed there
    }
    const int leaks = __lsan_do_recoverable_leak_check();
    done = true;
    keeper.join();
    _exit(leaks == 0 ? 0 : 5);
}
#endif

TEST(HostLeakCheckTest, AThreadLocalBlockSixteenBytesIntoAPageDoesNotEndTheCheck) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckLeaksWithABlockSixteenBytesIntoAPage(), ::testing::ExitedWithCode(0), "");
#else
    GTEST_SKIP() << "only the address sanitizer's leak check has this fault";
#endif
}

}  // namespace
