#include "streaming/common/authenticator.h"

#include <cstdio>

#include "streaming/common/crypto.h"
#include "streaming/common/random.h"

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

// 16 hexadecimal digits a server cannot foresee.
std::string ClientNonce() {
    const uint64_t seed = static_cast<uint64_t>(RandomWord()) << 32 | RandomWord();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed));
    return text;
}

}  // namespace

std::string DigestQopResponse(std::string_view user, std::string_view realm,
                              std::string_view password, std::string_view nonce,
                              std::string_view nc, std::string_view cnonce, std::string_view method,
                              std::string_view uri) {
    std::string ha1 = Md5Hex(Join({user, realm, password}));
    std::string ha2 = Md5Hex(Join({method, uri}));
    return Md5Hex(Join({ha1, nonce, nc, cnonce, "auth", ha2}));
}

std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view nonce, std::string_view method, std::string_view uri) {
    std::string ha1 = Md5Hex(Join({user, realm, password}));
    std::string ha2 = Md5Hex(Join({method, uri}));
    return Md5Hex(Join({ha1, nonce, ha2}));
}

bool ChallengeIsNew(const AuthorizationSent& sent, const AuthChallenge& challenge,
                    const std::deque<std::string>& replaced) {
    using Scheme = AuthorizationSent::Scheme;
    if (sent.scheme == Scheme::kNone) {
        return true;  // the refused request carried no Authorization line
    }
    if (!challenge.digest) {
        return false;  // Basic again, or Basic in Digest's place: never answered
    }
    for (const std::string& nonce : replaced) {
        if (nonce == challenge.nonce) {
            return false;
        }
    }
    return sent.scheme == Scheme::kBasic || challenge.nonce != sent.nonce || challenge.stale;
}

void Authenticator::Reset(std::string_view user, std::string_view password) {
    std::lock_guard lock(m_mutex);
    m_user = user;
    m_password = password;
    ClearChallengeLocked();
}

void Authenticator::SetCredentials(std::string_view user, std::string_view password) {
    std::lock_guard lock(m_mutex);
    m_user = user;
    m_password = password;
}

void Authenticator::ClearChallenge() {
    std::lock_guard lock(m_mutex);
    ClearChallengeLocked();
}

void Authenticator::ClearChallengeLocked() {
    m_realm.clear();
    m_nonce.clear();
    m_opaque.clear();
    m_algorithm.clear();
    m_qopAuth = false;
    m_digestAsked = false;
    m_replaced.clear();
}

void Authenticator::SetDigestChallenge(std::string_view realm, std::string_view nonce,
                                       std::string_view opaque, bool qopAuth,
                                       std::string_view algorithm) {
    std::lock_guard lock(m_mutex);
    if (!m_nonce.empty() && m_nonce != nonce) {
        m_replaced.push_back(m_nonce);
        if (m_replaced.size() > kKeptReplacedNonces) {
            m_replaced.pop_front();
        }
    }
    m_realm = realm;
    m_nonce = nonce;
    m_opaque = opaque;
    m_algorithm = algorithm;
    m_qopAuth = qopAuth;
    m_digestAsked = true;
    m_cnonce = ClientNonce();
    m_nonceCount = 0;
}

bool Authenticator::SetBasicChallenge(std::string_view realm) {
    std::lock_guard lock(m_mutex);
    if (m_digestAsked) {
        return false;
    }
    m_realm = realm;
    m_nonce.clear();
    m_opaque.clear();
    m_algorithm.clear();
    m_qopAuth = false;
    return true;
}

bool Authenticator::Learn(const AuthChallenge& challenge) {
    if (challenge.digest) {
        SetDigestChallenge(challenge.realm, challenge.nonce, challenge.opaque, challenge.qopAuth,
                           challenge.algorithm);
        return true;
    }
    return SetBasicChallenge(challenge.realm);
}

AuthorizationSent Authenticator::SentLocked() const {
    if (!CanAnswerLocked()) {
        return {};
    }
    if (m_nonce.empty()) {
        return {AuthorizationSent::Scheme::kBasic, {}};
    }
    return {AuthorizationSent::Scheme::kDigest, m_nonce};
}

bool Authenticator::AnswersAfresh(const AuthChallenge& challenge) const {
    std::lock_guard lock(m_mutex);
    return ChallengeIsNew(SentLocked(), challenge, {});
}

bool Authenticator::IsNew(const AuthorizationSent& sent, const AuthChallenge& challenge) const {
    std::lock_guard lock(m_mutex);
    return ChallengeIsNew(sent, challenge, m_replaced);
}

bool Authenticator::CanAnswer() const {
    std::lock_guard lock(m_mutex);
    return CanAnswerLocked();
}

bool Authenticator::CanAnswerLocked() const {
    return !m_realm.empty() && !m_user.empty() && !m_password.empty();
}

std::string Authenticator::AuthorizationLine(std::string_view method, std::string_view uri,
                                             AuthorizationSent* sent) const {
    std::lock_guard lock(m_mutex);
    if (sent != nullptr) {
        *sent = SentLocked();
    }
    if (!CanAnswerLocked()) {
        return {};
    }
    if (!m_nonce.empty()) {
        // What came from the server goes back quoted and escaped: a quote in a realm or nonce
        // must not end the field and start another.
        std::string line = "Authorization: Digest username=\"" + Quoted(m_user) + "\", realm=\"" +
                           Quoted(m_realm) + "\", nonce=\"" + Quoted(m_nonce) + "\", uri=\"" +
                           Quoted(uri) + "\", ";
        if (m_qopAuth) {
            char nc[9];
            std::snprintf(nc, sizeof nc, "%08x", ++m_nonceCount);
            line +=
                "qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + m_cnonce + "\", response=\"" +
                DigestQopResponse(m_user, m_realm, m_password, m_nonce, nc, m_cnonce, method, uri) +
                "\"";
        } else {
            line += "response=\"" +
                    DigestResponse(m_user, m_realm, m_password, m_nonce, method, uri) + "\"";
        }
        if (!m_opaque.empty()) {
            line += ", opaque=\"" + Quoted(m_opaque) + "\"";
        }
        if (!m_algorithm.empty()) {
            line += ", algorithm=" + m_algorithm;
        }
        return line + "\r\n";
    }
    return "Authorization: Basic " + Base64Encode(m_user + ":" + m_password) + "\r\n";
}

}  // namespace streaming
