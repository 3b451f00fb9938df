/*
 * Turns an id/password pair into the MD5 of "id:password" as 32 lower-case hex characters, written
 * into a caller's fixed span or returned as a string; both forms refuse a pair that does not fit
 * rather than cut it.
 */
#include "discovery/id_password_digest.h"

#include <algorithm>

#include "discovery/md5.h"

namespace discovery {

bool CredentialsFit(std::string_view userId, std::string_view password) {
    return userId.size() + 1 + password.size() <= kMaxJoinedCredentials &&
           userId.find('\0') == std::string_view::npos &&
           password.find('\0') == std::string_view::npos;
}

int IdPasswordDigest(std::string_view userId, std::string_view password,
                     std::span<char, kDigestTextLength> out) {
    if (!CredentialsFit(userId, password)) {
        return -1;
    }
    Md5 md5;
    md5.Update(userId);
    md5.Update(":");
    md5.Update(password);
    // Hex yields 2 × 16 = 32 characters, exactly the span's length, so the copy fills out with no
    // terminator.
    std::string hex = Md5::Hex(md5.Final());
    std::copy(hex.begin(), hex.end(), out.begin());
    return 0;
}

std::optional<std::string> IdPasswordDigest(std::string_view userId, std::string_view password) {
    std::string text(kDigestTextLength, '\0');
    if (IdPasswordDigest(userId, password,
                         std::span<char, kDigestTextLength>(text.data(), text.size())) != 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace discovery
