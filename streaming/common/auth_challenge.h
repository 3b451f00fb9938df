#pragma once
// The challenges of one WWW-Authenticate value, as RFC 7235 (section 4.1) writes them:
//   challenge = auth-scheme [ 1*SP ( token68 / #auth-param ) ], the challenges listed with commas.
// So a comma ends either a parameter or a challenge: what follows is a parameter when it is a
// token with "=" after it, else the next scheme. Quoted strings may hold commas, quotes and scheme
// names. Text in, values out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streaming {

struct AuthParam {
    std::string name;   // as sent
    std::string value;  // quotes and escapes taken off
};

struct ParsedChallenge {
    std::string scheme;  // as sent
    std::string token68;
    std::vector<AuthParam> params;

    bool Is(std::string_view name) const;
    // The first parameter of this name (names compared without regard to case).
    std::optional<std::string_view> Param(std::string_view name) const;
};

// Every challenge in order. What breaks the grammar is passed over up to the next comma outside
// quotes; a parameter before any scheme or after a token68, or one whose quoted value never
// closes, is dropped.
std::vector<ParsedChallenge> ParseChallenges(std::string_view value);

}  // namespace streaming
