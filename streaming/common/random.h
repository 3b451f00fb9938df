#pragma once
// Random bytes a peer cannot foresee: session numbers, nonces, cookies. The kernel's getrandom,
// else the library's random device; never the clock, which anyone can guess.
#include <cstdint>
#include <span>

namespace streaming {

void FillRandom(std::span<uint8_t> bytes);
uint32_t RandomWord();

}  // namespace streaming
