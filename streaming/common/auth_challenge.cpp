#include "streaming/common/auth_challenge.h"

#include "streaming/common/ascii_text.h"

namespace streaming {
namespace {

bool IsAlphaNumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// tchar of RFC 7230.
bool IsTokenChar(char c) {
    return IsAlphaNumeric(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// token68 without the '=' signs at its end.
bool IsToken68Char(char c) {
    return IsAlphaNumeric(c) || std::string_view("-._~+/").find(c) != std::string_view::npos;
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_at >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_at]; }
    bool AtElementEnd() const { return AtEnd() || Peek() == ','; }
    void Next() { ++m_at; }

    template <typename Pred>
    std::string_view Take(Pred pred) {
        const size_t start = m_at;
        while (!AtEnd() && pred(m_text[m_at])) {
            ++m_at;
        }
        return m_text.substr(start, m_at - start);
    }

    // Blanks, and the line breaks of a value whose fold was not joined.
    bool SkipSpace() {
        return !Take([](char c) { return IsSpace(c); }).empty();
    }

    // A parameter's value: a quoted-string (none when it never closes) or the text up to the next
    // comma or blank, which is laxer than a token: cameras send nonces with '/' and '=' unquoted.
    std::optional<std::string> Value() {
        if (Peek() != '"') {
            return std::string(Take([](char c) { return c != ',' && c != '"' && !IsSpace(c); }));
        }
        Next();
        std::string value;
        while (!AtEnd()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                return value;
            }
            if (c == '\\' && !AtEnd()) {
                value += m_text[m_at++];
            } else {
                value += c;
            }
        }
        return std::nullopt;
    }

    // Past the next comma outside quotes, or to the end.
    void SkipElement() {
        bool quoted = false;
        while (!AtEnd()) {
            const char c = m_text[m_at++];
            if (quoted && c == '\\') {
                if (!AtEnd()) {
                    ++m_at;
                }
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                return;
            }
        }
    }

    // After an element: its comma, or junk up to the next one.
    void EndElement() {
        SkipSpace();
        if (AtEnd()) {
            return;
        }
        if (Peek() == ',') {
            Next();
        } else {
            SkipElement();
        }
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

}  // namespace

bool ParsedChallenge::Is(std::string_view name) const {
    return EqualNoCase(scheme, name);
}

std::optional<std::string_view> ParsedChallenge::Param(std::string_view name) const {
    for (const AuthParam& param : params) {
        if (EqualNoCase(param.name, name)) {
            return param.value;
        }
    }
    return std::nullopt;
}

std::vector<ParsedChallenge> ParseChallenges(std::string_view value) {
    std::vector<ParsedChallenge> challenges;
    Reader reader(value);
    // Only the first word after a scheme and its blank may be a token68.
    bool afterScheme = false;
    for (;;) {
        if (!afterScheme) {
            while (reader.SkipSpace() || reader.Peek() == ',') {
                if (reader.Peek() == ',') {
                    reader.Next();  // an empty list element
                }
            }
        }
        if (reader.AtEnd()) {
            break;
        }
        const bool token68Allowed = afterScheme;
        afterScheme = false;
        const std::string_view word =
            reader.Take([](char c) { return IsTokenChar(c) || c == '/'; });
        const std::string_view equals = reader.Take([](char c) { return c == '='; });
        const bool hadSpace = reader.SkipSpace();
        const bool isToken = !word.empty() && word.find('/') == std::string_view::npos;
        if (word.empty()) {
            reader.SkipElement();
        } else if (token68Allowed && reader.AtElementEnd()) {
            // "Negotiate abc==": all the scheme takes. A lone "name=" has no value to be a
            // parameter, so it is read the same way.
            bool valid = true;
            for (char c : word) {
                valid = valid && IsToken68Char(c);
            }
            if (valid) {
                challenges.back().token68 = std::string(word) + std::string(equals);
            }
            reader.EndElement();
        } else if (equals.size() == 1 || (equals.empty() && reader.Peek() == '=')) {
            if (equals.empty()) {
                reader.Next();  // blanks before the "=" (BWS)
                reader.SkipSpace();
            }
            std::optional<std::string> text = reader.Value();
            if (text && isToken && !challenges.empty() && challenges.back().token68.empty()) {
                challenges.back().params.push_back({std::string(word), std::move(*text)});
            }
            reader.EndElement();
        } else if (!equals.empty() || token68Allowed || !isToken) {
            reader.SkipElement();  // "a==b", or a second word after a scheme's first
        } else {
            challenges.push_back({std::string(word), {}, {}});
            if (reader.AtElementEnd()) {
                reader.EndElement();
            } else if (hadSpace) {
                afterScheme = true;
            } else {
                reader.SkipElement();
            }
        }
    }
    return challenges;
}

}  // namespace streaming
