#include "streaming/common/crypto.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

namespace streaming {

std::string Md5Hex(std::string_view data) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(2 * MD5_DIGEST_SIZE, '0');
    for (size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

std::string Base64Encode(std::string_view data) {
    std::string text(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(reinterpret_cast<char*>(text.data()), data.size(),
                      reinterpret_cast<const uint8_t*>(data.data()));
    return text;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view input) {
    // Cameras sometimes leave the padding off.
    std::string text(input);
    while (text.size() % 4 != 0) {
        text.push_back('=');
    }
    base64_decode_ctx context;
    base64_decode_init(&context);
    std::vector<uint8_t> out(BASE64_DECODE_LENGTH(text.size()) + 1);
    size_t length = out.size();
    if (!base64_decode_update(&context, &length, out.data(), text.size(), text.data()) ||
        !base64_decode_final(&context)) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace streaming
