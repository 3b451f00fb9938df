#include "streaming/common/auth_challenge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace streaming {
namespace {

// A challenge written out: "Scheme token68 {name=value}{name=value}".
std::string Written(const ParsedChallenge& challenge) {
    std::string text = challenge.scheme;
    if (!challenge.token68.empty()) {
        text += " " + challenge.token68;
    }
    if (!challenge.params.empty()) {
        text += " ";
    }
    for (const AuthParam& param : challenge.params) {
        text += "{" + param.name + "=" + param.value + "}";
    }
    return text;
}

TEST(AuthChallenge, EveryChallengeOfAValue) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Basic realm=\"cam\"", {"Basic {realm=cam}"}},
        {"Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n1\"",
         {"Basic {realm=cam}", "Digest {realm=cam}{nonce=n1}"}},
        // RFC 7235's own example: a parameter holding an escaped quote, then another scheme.
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
         {"Newauth {realm=apps}{type=1}{title=Login to \"apps\"}", "Basic {realm=simple}"}},
        {"Negotiate a87421000492aa874209af8bc028==, Basic realm=x",
         {"Negotiate a87421000492aa874209af8bc028==", "Basic {realm=x}"}},
        {"Negotiate ab/+c", {"Negotiate ab/+c"}},
        {"Bearer", {"Bearer"}},
        {"Bearer, Basic realm=\"a\"", {"Bearer", "Basic {realm=a}"}},
        // Blanks around "=" (BWS), a token value, and empty list elements.
        {" ,Digest realm = \"r\" ,, nonce= n ,", {"Digest {realm=r}{nonce=n}"}},
        // Commas and scheme names inside quotes belong to the value.
        {"Basic realm=\"a, Digest nonce=x\", charset=\"UTF-8\"",
         {"Basic {realm=a, Digest nonce=x}{charset=UTF-8}"}},
        // Nonces as some cameras send them: unquoted, with '/' and '='.
        {"Digest realm=r, nonce=ab/c==, qop=\"auth,auth-int\"",
         {"Digest {realm=r}{nonce=ab/c==}{qop=auth,auth-int}"}},
        {"Digest realm=\"r\", nonce=\"never closed", {"Digest {realm=r}"}},
        {"Digest realm=\"r\",\r\n nonce=\"n\"", {"Digest {realm=r}{nonce=n}"}},
        // What breaks the grammar is passed over up to the next comma.
        {"\"x\", realm=\"orphan\", =y, Basic realm=y", {"Basic {realm=y}"}},
        {"Basic realm=\"cam\" junk \"a,b\", Digest nonce=n",
         {"Basic {realm=cam}", "Digest {nonce=n}"}},
        {"Basic one two, Digest nonce=n", {"Basic", "Digest {nonce=n}"}},
        {"Negotiate abc==, realm=x", {"Negotiate abc=="}},
        {"Basic a==b, Digest", {"Basic", "Digest"}},
        {"Basic\"realm\", Digest", {"Basic", "Digest"}},
        {"", {}},
        {" , ,", {}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        std::vector<std::string> found;
        for (const ParsedChallenge& challenge : ParseChallenges(value)) {
            found.push_back(Written(challenge));
        }
        EXPECT_EQ(found, expected);
    }
}

TEST(AuthChallenge, NamesAreComparedWithoutCase) {
    const std::vector<ParsedChallenge> challenges =
        ParseChallenges("dIGEST REALM=\"r\", Realm=\"second\", Nonce=n");
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_TRUE(challenges[0].Is("Digest"));
    EXPECT_FALSE(challenges[0].Is("Dig"));
    EXPECT_EQ(challenges[0].Param("realm"), "r");  // the first of a name
    EXPECT_EQ(challenges[0].Param("nonce"), "n");
    EXPECT_FALSE(challenges[0].Param("opaque").has_value());
}

}  // namespace
}  // namespace streaming
