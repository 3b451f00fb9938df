#pragma once
// Credentials and the last challenge of a camera, and the Authorization line they make: Digest
// once a nonce is known (with qop=auth, nc and cnonce where the challenge offers qop "auth", as RFC
// 7616 asks; RFC 2069's plain form where it offers no qop), else Basic.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "streaming/common/header_block.h"

namespace streaming {

// MD5(MD5(user:realm:password):nonce:MD5(method:uri)), lower-case hexadecimal.
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view nonce, std::string_view method, std::string_view uri);
// With qop=auth: MD5(MD5(user:realm:password):nonce:nc:cnonce:auth:MD5(method:uri)).
std::string DigestQopResponse(std::string_view user, std::string_view realm,
                              std::string_view password, std::string_view nonce,
                              std::string_view nc, std::string_view cnonce, std::string_view method,
                              std::string_view uri);

// What one request's Authorization line carried: nothing, Basic, or Digest under a nonce.
struct AuthorizationSent {
    enum class Scheme : uint8_t { kNone, kBasic, kDigest };
    Scheme scheme = Scheme::kNone;
    std::string nonce;  // Digest only
};

// Whether a 401 to a request that carried `sent` brings something new to send, so that the same
// request may go out again: a first line, Digest after Basic, or Digest under a nonce the request
// did not carry (or its own nonce called stale) that is none of the `replaced` ones the server
// refused before. Basic after Digest is never new: it would send the password in clear.
bool ChallengeIsNew(const AuthorizationSent& sent, const AuthChallenge& challenge,
                    const std::deque<std::string>& replaced);

class Authenticator {
public:
    // Nonces a server refused and replaced, kept so that none goes out again.
    static constexpr size_t kKeptReplacedNonces = 16;

    // New credentials; forgets realm and nonce.
    void Reset(std::string_view user, std::string_view password);
    // The credentials of the lines made from here; the challenge stays.
    void SetCredentials(std::string_view user, std::string_view password);
    // Forgets the challenge, and that Digest was asked for.
    void ClearChallenge();
    // A new Digest challenge (its own client nonce and count); a named algorithm is named back.
    void SetDigestChallenge(std::string_view realm, std::string_view nonce,
                            std::string_view opaque = {}, bool qopAuth = false,
                            std::string_view algorithm = {});
    // False, and nothing changes, once Digest was asked for since the last Reset or
    // ClearChallenge: a server that falls back to Basic would get the password in clear.
    bool SetBasicChallenge(std::string_view realm);
    // Takes a 401's challenge as the two calls above do; false when it was refused. A nonce it
    // replaces is never answered again (ChallengeIsNew).
    bool Learn(const AuthChallenge& challenge);
    // Whether answering a 401's challenge would send what the refused request did not: a first
    // line, another scheme, another nonce, or a nonce the server called stale. The same
    // credentials sent again would only count one more failed login against the account.
    bool AnswersAfresh(const AuthChallenge& challenge) const;
    // The same for a 401 to a request whose line carried sent, which may be older than the
    // challenge learnt since: ChallengeIsNew with the nonces replaced so far.
    bool IsNew(const AuthorizationSent& sent, const AuthChallenge& challenge) const;

    // "Authorization: ...\r\n", or empty while realm, user or password is missing; sent, when
    // given, receives what the line carries. Safe beside Learn on another thread.
    std::string AuthorizationLine(std::string_view method, std::string_view uri,
                                  AuthorizationSent* sent = nullptr) const;
    // Whether AuthorizationLine gives a line.
    bool CanAnswer() const;

private:
    bool CanAnswerLocked() const;
    void ClearChallengeLocked();
    AuthorizationSent SentLocked() const;

    // The reader thread learns a renewed nonce while the host's thread may make a line.
    mutable std::mutex m_mutex;
    std::string m_user;
    std::string m_password;
    std::string m_realm;
    std::string m_nonce;
    std::string m_opaque;
    std::string m_algorithm;
    bool m_qopAuth = false;
    bool m_digestAsked = false;
    std::string m_cnonce;
    std::deque<std::string> m_replaced;
    // The request count under one nonce; lines are made on the host's and the reader's threads.
    mutable std::atomic<uint32_t> m_nonceCount{0};
};

}  // namespace streaming
