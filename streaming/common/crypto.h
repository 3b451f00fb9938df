#pragma once
// MD5 and Base64 for authentication, the HTTP tunnel and SDP parameter sets (Nettle underneath).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streaming {

// Lower-case hexadecimal MD5 digest.
std::string Md5Hex(std::string_view data);
std::string Base64Encode(std::string_view data);
// Decodes standard Base64 (padding optional); nullopt for invalid input.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace streaming
