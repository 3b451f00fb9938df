#pragma once
// Sevrano's MD5 (RFC 1321) for the id/password digest that authenticated port-2999 requests
// carry; Nettle computes it.
#include <nettle/md5.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace discovery {

class Md5 {
public:
    static constexpr size_t kDigestSize = 16;
    using Digest = std::array<uint8_t, kDigestSize>;

    Md5() { Restart(); }

    void Update(std::span<const uint8_t> bytes);
    void Update(std::string_view text);
    // The digest of everything given since the start; the object then starts over.
    Digest Final();

    static Digest Of(std::string_view text);
    // Lower-case hexadecimal, high nibble first.
    static std::string Hex(const Digest& digest);

private:
    void Restart();

    md5_ctx m_context{};
};

}  // namespace discovery
