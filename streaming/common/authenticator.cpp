#include "streaming/common/authenticator.h"

#include "streaming/common/crypto.h"

namespace streaming {
namespace {

// A quoted-string may not hold a bare quote or backslash.
std::string Quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        out += part;
        out += ':';
    }
    out.pop_back();
    return out;
}

}  // namespace

std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view nonce, std::string_view method, std::string_view uri) {
    std::string ha1 = Md5Hex(Join({user, realm, password}));
    std::string ha2 = Md5Hex(Join({method, uri}));
    return Md5Hex(Join({ha1, nonce, ha2}));
}

void Authenticator::Reset(std::string_view user, std::string_view password) {
    m_user = user;
    m_password = password;
    ClearChallenge();
}

void Authenticator::ClearChallenge() {
    m_realm.clear();
    m_nonce.clear();
}

void Authenticator::SetDigestChallenge(std::string_view realm, std::string_view nonce) {
    m_realm = realm;
    m_nonce = nonce;
}

void Authenticator::SetBasicChallenge(std::string_view realm) {
    m_realm = realm;
    m_nonce.clear();
}

std::string Authenticator::AuthorizationLine(std::string_view method, std::string_view uri) const {
    if (m_realm.empty() || m_user.empty() || m_password.empty()) {
        return {};
    }
    if (!m_nonce.empty()) {
        return "Authorization: Digest username=\"" + Quoted(m_user) + "\", realm=\"" + m_realm +
               "\", nonce=\"" + m_nonce + "\", uri=\"" + std::string(uri) + "\", response=\"" +
               DigestResponse(m_user, m_realm, m_password, m_nonce, method, uri) + "\"\r\n";
    }
    return "Authorization: Basic " + Base64Encode(m_user + ":" + m_password) + "\r\n";
}

}  // namespace streaming
