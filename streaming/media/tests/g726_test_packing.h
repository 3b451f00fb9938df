#pragma once
// G.726 code words packed bit by bit, apart from the library's repacking, for the tests that
// check it.
#include <cstdint>
#include <vector>

namespace streaming::test {

// Plain: bit k of code word j lies at stream bit j * bits + k, counted from the least
// significant bit of the first octet. AAL2: code word j's most significant bit comes first,
// stream bits counted from the most significant bit of the first octet. Padding bits are 0.
inline std::vector<uint8_t> PackG726(const std::vector<int>& codes, int bits, bool aal2) {
    std::vector<uint8_t> out((codes.size() * static_cast<size_t>(bits) + 7) / 8, 0);
    for (size_t j = 0; j < codes.size(); ++j) {
        for (int k = 0; k < bits; ++k) {
            if ((codes[j] >> k & 1) == 0) {
                continue;
            }
            const size_t at =
                j * static_cast<size_t>(bits) + static_cast<size_t>(aal2 ? bits - 1 - k : k);
            out[at / 8] |= static_cast<uint8_t>(aal2 ? 0x80 >> (at % 8) : 1 << (at % 8));
        }
    }
    return out;
}

}  // namespace streaming::test
