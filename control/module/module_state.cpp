/*
 * Keeps the library's lock count in one atomic, so threads can lock and unlock concurrently.
 */
#include "control/module/module_state.h"

#include <atomic>

namespace control::module {

namespace {
std::atomic<int32_t> g_locks{0};
}

void LockModule() {
    ++g_locks;
}
void UnlockModule() {
    --g_locks;
}
int32_t ModuleLocks() {
    return g_locks.load();
}

}  // namespace control::module
