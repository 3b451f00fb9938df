#pragma once
// G.726 code words come packed two ways: plain, the first code word in the least significant
// bits of the first octet (what the hosts' decoders take), and AAL2, the first code word in the
// most significant bits (what ffmpeg's RTP muxer and many relays send).
#include <cstdint>
#include <span>

namespace streaming {

enum class G726Packing { kPlain, kAal2 };

// Rewrites code words of 2 to 5 bits from packing `from` into the other one, in place; the
// bits of a last partial code word are cleared. Other widths leave the bytes as they are.
void RepackG726(std::span<uint8_t> bytes, int bits, G726Packing from);

}  // namespace streaming
