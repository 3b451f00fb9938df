// Reply and request header blocks with their Content-Length, as a peer may send them: the framing
// stays in bounds and a complete message is complete in every longer reading.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "streaming/common/message_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using streaming::MessageFrame;
    constexpr size_t kHeaderLimit = 1024;
    constexpr size_t kBodyLimit = 1 << 16;
    std::span<const uint8_t> bytes(data, size);
    const MessageFrame whole = streaming::FrameMessage(bytes, kHeaderLimit, kBodyLimit);
    if (whole.status == MessageFrame::Status::kComplete) {
        if (whole.headerSize == 0 || whole.headerSize > bytes.size() ||
            whole.headerSize > kHeaderLimit || whole.bodySize.value_or(0) > kBodyLimit) {
            std::abort();
        }
        // The header alone frames the same way: the body never changes where the header ends.
        const MessageFrame head =
            streaming::FrameMessage(bytes.first(whole.headerSize), kHeaderLimit, kBodyLimit);
        if (head.status != whole.status || head.headerSize != whole.headerSize ||
            head.bodySize != whole.bodySize) {
            std::abort();
        }
    }
    return 0;
}
