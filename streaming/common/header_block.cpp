#include "streaming/common/header_block.h"

#include "streaming/common/ascii_text.h"
#include "streaming/common/auth_challenge.h"

namespace streaming {

std::optional<unsigned> ParseStatusCode(std::string_view line) {
    line = SkipSpace(line);
    size_t word = 0;
    while (word < line.size() && !IsSpace(line[word])) {
        ++word;
    }
    // Only a protocol version opens a status line: a header line first ("Server: 200 x",
    // "Content-Length: 5") has a number in the same place.
    const std::string_view version = line.substr(0, word);
    const bool versioned = StartsWithNoCase(version, "HTTP/") || StartsWithNoCase(version, "RTSP/");
    if (!versioned || version.size() == 5) {
        return std::nullopt;
    }
    line.remove_prefix(word);
    return TakeNumber<unsigned>(line);
}

bool HeaderComplete(std::string_view header) {
    return header.ends_with("\n\n") || header.ends_with("\r\n\r\n");
}

HeaderBlock ParseReplyHeader(std::string_view block) {
    HeaderBlock header;
    bool first = true;
    while (!block.empty()) {
        size_t end = block.find_first_of("\r\n");
        std::string_view line = block.substr(0, end);
        if (first) {
            header.statusLine.assign(line);
            header.status = ParseStatusCode(line);
            first = false;
        } else if (!line.empty() && IsBlank(line.front())) {
            // A folded line (obs-fold) goes on the one before; before the first header it
            // continues nothing and is passed over, as RFC 7230 (3.2.4) allows.
            if (!header.lines.empty()) {
                header.lines.back() += ' ';
                header.lines.back() += SkipSpace(line);
            }
        } else if (!line.empty()) {
            header.lines.emplace_back(line);
        } else {
            break;  // the blank line ends the header
        }
        if (end == std::string_view::npos) {
            break;
        }
        block.remove_prefix(end);
        // one line break: CRLF, LF or a lone CR
        if (block.size() >= 2 && block[0] == '\r' && block[1] == '\n') {
            block.remove_prefix(2);
        } else {
            block.remove_prefix(1);
        }
    }
    return header;
}

std::optional<std::string_view> HeaderLineValue(std::string_view line, std::string_view name) {
    if (!StartsWithNoCase(line, name) || line.size() <= name.size() || line[name.size()] != ':') {
        return std::nullopt;
    }
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && IsBlank(line.front())) {
        line.remove_prefix(1);
    }
    return line;
}

std::optional<std::string_view> FindHeader(const std::vector<std::string>& lines,
                                           std::string_view name) {
    for (const std::string& line : lines) {
        if (const auto value = HeaderLineValue(line, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> CSeqOf(const std::vector<std::string>& lines) {
    auto value = FindHeader(lines, "CSeq");
    if (!value) {
        return std::nullopt;
    }
    std::string_view digits = *value;
    return TakeNumber<uint32_t>(digits);
}

std::optional<long long> ContentLength(const std::vector<std::string>& lines) {
    auto value = FindHeader(lines, "Content-Length");
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    auto number = TakeNumber<long long>(text);
    if (!number) {
        return std::nullopt;
    }
    return negative ? -*number : *number;
}

namespace {

// Whether a comma-separated token list (a qop value) holds token.
bool ListHolds(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view item = SkipSpace(list.substr(0, comma));
        while (!item.empty() && IsSpace(item.back())) {
            item.remove_suffix(1);
        }
        if (EqualNoCase(item, token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The challenge this client can answer: Digest with MD5 (named or implied), a realm and a nonce.
std::optional<AuthChallenge> AnswerableDigest(const ParsedChallenge& challenge) {
    const auto algorithm = challenge.Param("algorithm");
    if (algorithm && !EqualNoCase(*algorithm, "MD5")) {
        return std::nullopt;
    }
    const auto realm = challenge.Param("realm");
    const auto nonce = challenge.Param("nonce");
    if (!realm || realm->empty() || !nonce || nonce->empty()) {
        return std::nullopt;
    }
    const auto qop = challenge.Param("qop");
    const auto stale = challenge.Param("stale");
    return AuthChallenge{true,
                         std::string(*realm),
                         std::string(*nonce),
                         std::string(challenge.Param("opaque").value_or("")),
                         qop && ListHolds(*qop, "auth"),
                         std::string(algorithm.value_or("")),
                         stale && EqualNoCase(*stale, "true")};
}

}  // namespace

std::optional<AuthChallenge> FindChallenge(const std::vector<std::string>& lines) {
    std::optional<AuthChallenge> digest;
    std::optional<AuthChallenge> basic;
    bool digestOffered = false;
    for (const std::string& line : lines) {
        const auto value = HeaderLineValue(line, "WWW-Authenticate");
        if (!value) {
            continue;
        }
        for (const ParsedChallenge& challenge : ParseChallenges(*value)) {
            if (challenge.Is("Digest")) {
                digestOffered = true;
                if (!digest) {
                    digest = AnswerableDigest(challenge);
                }
            } else if (challenge.Is("Basic") && !basic) {
                if (const auto realm = challenge.Param("realm"); realm && !realm->empty()) {
                    basic = AuthChallenge{false, std::string(*realm), {}, {}, false, {}, false};
                }
            }
        }
    }
    if (digestOffered) {
        return digest;
    }
    return basic;
}

}  // namespace streaming
