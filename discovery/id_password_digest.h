#pragma once
// `IdPasswordDigest`: MD5 of "id:password" in lower-case hexadecimal, which every authenticated
// port-2999 request carries.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace discovery {

inline constexpr size_t kDigestTextLength = 32;
// The joined text (id, colon, password) is formatted into a 40-byte area.
inline constexpr size_t kMaxJoinedCredentials = 39;

// Whether the pair can be digested: the joined text within its bound and no NUL in either text
// (a NUL would end the text the camera digests early).
bool CredentialsFit(std::string_view userId, std::string_view password);

// 0 with the 32 digest characters in out (no terminator). -1, out untouched, when the pair does
// not fit: cutting it would give a digest the camera refuses as a wrong password.
int IdPasswordDigest(std::string_view userId, std::string_view password,
                     std::span<char, kDigestTextLength> out);

std::optional<std::string> IdPasswordDigest(std::string_view userId, std::string_view password);

}  // namespace discovery
