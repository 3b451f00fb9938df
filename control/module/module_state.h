#pragma once
// The library's count of live objects and server locks: it may be unloaded only at zero.
#include <cstdint>

namespace control::module {

void LockModule();
void UnlockModule();
int32_t ModuleLocks();

}  // namespace control::module
