#pragma once
// Credentials and the last challenge of a camera, and the Authorization line they make: Digest
// as RFC 2069 (no qop) once a nonce is known, else Basic.
#include <string>
#include <string_view>

namespace streaming {

// MD5(MD5(user:realm:password):nonce:MD5(method:uri)), lower-case hexadecimal.
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view nonce, std::string_view method, std::string_view uri);

class Authenticator {
public:
    // New credentials; forgets realm and nonce.
    void Reset(std::string_view user, std::string_view password);
    // Forgets realm and nonce only.
    void ClearChallenge();
    void SetDigestChallenge(std::string_view realm, std::string_view nonce);
    void SetBasicChallenge(std::string_view realm);

    // "Authorization: ...\r\n", or empty while realm, user or password is missing.
    std::string AuthorizationLine(std::string_view method, std::string_view uri) const;

    const std::string& Realm() const { return m_realm; }
    const std::string& Nonce() const { return m_nonce; }

private:
    std::string m_user;
    std::string m_password;
    std::string m_realm;
    std::string m_nonce;
};

}  // namespace streaming
