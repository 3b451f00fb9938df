#include "streaming/common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

namespace streaming {

void FillRandom(std::span<uint8_t> bytes) {
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == bytes.size()) {
        return;
    }
    // Without getrandom (an old kernel): the library's device, still no clock.
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    for (size_t i = got; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(device());
    }
}

uint32_t RandomWord() {
    uint8_t bytes[4];
    FillRandom(bytes);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace streaming
