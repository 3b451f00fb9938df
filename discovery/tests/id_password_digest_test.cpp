/*
 * Checks IdPasswordDigest, which takes the lowercase hex MD5 of the id, a colon and the password,
 * byte for byte. One form writes the 32 hex characters into a caller's 32-char span and returns 0,
 * or returns -1 with the span untouched; the other returns the text or nothing. Both refuse a
 * joined text of 40 or more characters or any NUL in either part, and CredentialsFit agrees with
 * them.
 */
#include "discovery/id_password_digest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace discovery {
namespace {

using namespace std::string_literals;

// Expected digests computed independently, e.g.
//   python3 -c "import hashlib; print(hashlib.md5(b'admin:brelk').hexdigest())"
TEST(IdPasswordDigest, MatchesIndependentDigests) {
    const struct {
        std::string id;
        std::string password;
        const char* digest;
    } cases[] = {
        {"admin", "brelk", "f493be9dd5ca43a982158a90ff9d4625"},
        // An empty password digests the id followed by the colon.
        {"admin", "", "1f7d50c56381bb05217922bda930004c"},
        {"", "", "853ae90f0351324bd73ea615e6487517"},
        // 8-bit characters are digested as bytes: hashlib.md5(b'\xe9t\xe9:p\xe2ss')
        {"\xe9t\xe9", "p\xe2ss", "a65769439b6e86197b226a9985f8583e"},
        // Joined text of exactly 39 characters.
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqr", "3fc6338d083fbc27bb336fe79330f4a5"},
    };
    for (const auto& c : cases) {
        // Only the first 32 of 33 bytes are passed, so the '#' left in the last byte shows nothing
        // is written past the span.
        std::array<char, 33> out;
        out.fill('#');
        ASSERT_EQ(IdPasswordDigest(c.id, c.password, std::span(out).first<32>()), 0) << c.id;
        EXPECT_EQ(std::string(out.data(), 32), c.digest);
        EXPECT_EQ(out[32], '#') << "no terminator is written";
        EXPECT_EQ(IdPasswordDigest(c.id, c.password), std::optional<std::string>(c.digest));
    }
}

TEST(IdPasswordDigest, RefusesWhatWouldBeCut) {
    // Worked limit: 20 + 1 + 18 = 39 joined characters digest, while 20 + 1 + 19 = 40 and 39 + 1 =
    // 40 are refused; 38 + 1 = 39 fits.
    const struct {
        std::string id;
        std::string password;
    } refused[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrs"},  // 40 joined
        {std::string(39, 'i'), ""},
        {"", std::string(39, 'p')},
        {"adm\0in"s, "brelk"},
        {"admin", "br\0elk"s},
    };
    for (const auto& c : refused) {
        std::array<char, 32> out;
        out.fill('#');
        EXPECT_EQ(IdPasswordDigest(c.id, c.password, out), -1) << c.id.size() << c.password.size();
        EXPECT_EQ(std::string(out.data(), 32), std::string(32, '#'));
        EXPECT_FALSE(IdPasswordDigest(c.id, c.password).has_value());
        EXPECT_FALSE(CredentialsFit(c.id, c.password));
    }
    EXPECT_TRUE(CredentialsFit(std::string(38, 'i'), ""));
}

}  // namespace
}  // namespace discovery
