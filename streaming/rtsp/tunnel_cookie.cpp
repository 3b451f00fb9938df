#include "streaming/rtsp/tunnel_cookie.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>

namespace streaming {
namespace {

constexpr size_t kCookieDigits = 23;

void FillRandom(uint8_t* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == size) {
        return;
    }
    // Without getrandom (an old kernel): the library's device, still no clock.
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    for (size_t i = got; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(device());
    }
}

}  // namespace

std::string TunnelCookie() {
    uint8_t bytes[(kCookieDigits + 1) / 2];
    FillRandom(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string cookie;
    for (const uint8_t byte : bytes) {
        cookie += kHex[byte >> 4];
        cookie += kHex[byte & 0x0F];
    }
    cookie.resize(kCookieDigits);
    return cookie;
}

}  // namespace streaming
