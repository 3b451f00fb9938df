/*
 * Wraps Nettle's MD5 context: Update feeds bytes or text, Final writes the 16-byte digest and
 * leaves the context restarted for reuse, Of digests one text in one call, and Hex spells a digest
 * in lower-case hexadecimal.
 */
#include "discovery/md5.h"

static_assert(discovery::Md5::kDigestSize == MD5_DIGEST_SIZE);

namespace discovery {

void Md5::Restart() {
    md5_init(&m_context);
}

void Md5::Update(std::span<const uint8_t> bytes) {
    md5_update(&m_context, bytes.size(), bytes.data());
}

void Md5::Update(std::string_view text) {
    Update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Md5::Digest Md5::Final() {
    Digest digest;
    // Nettle starts the context over once it has written the digest.
    md5_digest(&m_context, digest.size(), digest.data());
    return digest;
}

Md5::Digest Md5::Of(std::string_view text) {
    Md5 md5;
    md5.Update(text);
    return md5.Final();
}

std::string Md5::Hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * digest.size(), '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        // Each byte gives two digits, high nibble first: 0xA7 becomes "a7".
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace discovery
