#include "streaming/media/g726_packing.h"

namespace streaming {

void RepackG726(std::span<uint8_t> bytes, int bits, G726Packing from) {
    if (bits < 2 || bits > 5) {
        return;
    }
    const bool aal2In = from == G726Packing::kAal2;
    const uint32_t mask = (1u << bits) - 1;
    const size_t codes = bytes.size() * 8 / static_cast<size_t>(bits);
    // In place: both sides walk the same bit positions, so an octet is written only after all
    // of its bits were read.
    uint32_t in = 0;  // bits read and not yet taken, the next code word's at the side it leaves
    int inBits = 0;
    size_t read = 0;
    uint32_t out = 0;  // bits taken and not yet written
    int outBits = 0;
    size_t written = 0;
    for (size_t i = 0; i < codes; ++i) {
        if (inBits < bits) {
            const uint32_t octet = bytes[read++];
            in = aal2In ? ((in << 8) | octet) : (in | (octet << inBits));
            inBits += 8;
        }
        uint32_t code = 0;
        if (aal2In) {
            code = (in >> (inBits - bits)) & mask;
            out |= code << outBits;
        } else {
            code = in & mask;
            in >>= bits;
            out = (out << bits) | code;
        }
        inBits -= bits;
        outBits += bits;
        if (outBits >= 8) {
            outBits -= 8;
            if (aal2In) {
                bytes[written++] = static_cast<uint8_t>(out);
                out >>= 8;
            } else {
                bytes[written++] = static_cast<uint8_t>(out >> outBits);
                out &= (1u << outBits) - 1;
            }
        }
    }
    // What is left is under 8 bits (a code word has at most 5): it fills the last octet.
    if (written < bytes.size()) {
        bytes[written] = static_cast<uint8_t>(aal2In ? out : out << (8 - outBits));
    }
}

}  // namespace streaming
