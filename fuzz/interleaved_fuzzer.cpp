// An RTSP connection carrying interleaved media, as a camera may send it: the demultiplexer
// stays in bounds, always makes progress, and gives the same units however the bytes arrive.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "streaming/transport/interleaved_scanner.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using streaming::InterleavedUnit;
    // Small limits so that the "too large" paths are reached.
    constexpr size_t kHeaderLimit = 512;
    constexpr size_t kBodyLimit = 4096;
    std::span<const uint8_t> bytes(data, size);
    while (!bytes.empty()) {
        const InterleavedUnit unit = streaming::ScanInterleaved(bytes, kHeaderLimit, kBodyLimit);
        if (unit.kind == InterleavedUnit::Kind::kNeedMore) {
            Check(unit.size > bytes.size());
            // Whatever arrives later, what came so far is read the same way: a prefix never
            // yields a unit of its own.
            for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 3) {
                const auto part =
                    streaming::ScanInterleaved(bytes.first(cut), kHeaderLimit, kBodyLimit);
                Check(part.kind == InterleavedUnit::Kind::kNeedMore ||
                      part.kind == InterleavedUnit::Kind::kSkip);
            }
            break;
        }
        if (unit.kind == InterleavedUnit::Kind::kBroken) {
            break;
        }
        Check(unit.size > 0 && unit.size <= bytes.size());
        if (unit.kind == InterleavedUnit::Kind::kFrame) {
            Check(unit.packet.data() == bytes.data() + 4);
            Check(unit.packet.size() + 4 == unit.size);
            // A shorter prefix of a whole frame is never taken for the frame.
            const auto part =
                streaming::ScanInterleaved(bytes.first(unit.size - 1), kHeaderLimit, kBodyLimit);
            Check(part.kind == InterleavedUnit::Kind::kNeedMore);
        }
        bytes = bytes.subspan(unit.size);
    }
    return 0;
}
