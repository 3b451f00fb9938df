#include "streaming/rtsp/tunnel_cookie.h"

#include <cstdint>

#include "streaming/common/random.h"

namespace streaming {
namespace {

constexpr size_t kCookieDigits = 23;

}  // namespace

std::string TunnelCookie() {
    uint8_t bytes[(kCookieDigits + 1) / 2];
    FillRandom(bytes);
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
