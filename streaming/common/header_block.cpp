#include "streaming/common/header_block.h"

#include "streaming/common/ascii_text.h"

namespace streaming {
namespace {

// name=value, or name="value" (a quoted-string: a backslash takes the next character as it is);
// the value of one auth parameter.
std::optional<std::string> AuthParameter(std::string_view params, std::string_view name) {
    size_t at = 0;
    while (at < params.size()) {
        std::string_view rest = SkipSpace(params.substr(at));
        if (StartsWithNoCase(rest, name)) {
            std::string_view after = SkipSpace(rest.substr(name.size()));
            if (!after.empty() && after.front() == '=') {
                after = SkipSpace(after.substr(1));
                if (!after.empty() && after.front() == '"') {
                    std::string value;
                    for (size_t i = 1; i < after.size(); ++i) {
                        if (after[i] == '\\' && i + 1 < after.size()) {
                            value += after[++i];
                        } else if (after[i] == '"') {
                            return value.empty() ? std::nullopt : std::optional(value);
                        } else {
                            value += after[i];
                        }
                    }
                    return std::nullopt;  // never closed
                }
                size_t end = after.find_first_of(", \t");
                std::string_view value = after.substr(0, end);
                return value.empty() ? std::nullopt : std::optional<std::string>(value);
            }
        }
        // next parameter, stepping over quoted commas
        bool quoted = false;
        size_t i = at;
        for (; i < params.size(); ++i) {
            if (quoted && params[i] == '\\') {
                ++i;
            } else if (params[i] == '"') {
                quoted = !quoted;
            } else if (params[i] == ',' && !quoted) {
                break;
            }
        }
        at = i + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<unsigned> ParseStatusCode(std::string_view line) {
    line = SkipSpace(line);
    size_t word = 0;
    while (word < line.size() && !IsSpace(line[word])) {
        ++word;
    }
    if (word == 0) {
        return std::nullopt;
    }
    line.remove_prefix(word);
    return TakeNumber<unsigned>(line);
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

std::optional<std::string_view> FindHeader(const std::vector<std::string>& lines,
                                           std::string_view name) {
    for (const std::string& line : lines) {
        std::string_view view(line);
        if (StartsWithNoCase(view, name) && view.size() > name.size() && view[name.size()] == ':') {
            view.remove_prefix(name.size() + 1);
            while (!view.empty() && IsBlank(view.front())) {
                view.remove_prefix(1);
            }
            return view;
        }
    }
    return std::nullopt;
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
        if (item.size() == token.size() && StartsWithNoCase(item, token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<AuthChallenge> FindChallenge(const std::vector<std::string>& lines) {
    std::optional<AuthChallenge> basic;
    bool digestOffered = false;
    for (const std::string& line : lines) {
        std::string_view view(line);
        if (!StartsWithNoCase(view, "WWW-Authenticate:")) {
            continue;
        }
        view = SkipSpace(view.substr(17));
        if (StartsWithNoCase(view, "Digest") && view.size() > 6 && IsSpace(view[6])) {
            digestOffered = true;
            const std::string_view params = view.substr(6);
            const auto algorithm = AuthParameter(params, "algorithm");
            if (algorithm && !(algorithm->size() == 3 && StartsWithNoCase(*algorithm, "MD5"))) {
                continue;  // only MD5 is answered
            }
            auto realm = AuthParameter(params, "realm");
            auto nonce = AuthParameter(params, "nonce");
            if (realm && nonce) {
                const auto qop = AuthParameter(params, "qop");
                return AuthChallenge{true, *realm, *nonce,
                                     AuthParameter(params, "opaque").value_or(""),
                                     qop && ListHolds(*qop, "auth")};
            }
        } else if (StartsWithNoCase(view, "Basic") && view.size() > 5 && IsSpace(view[5])) {
            if (!basic) {
                if (auto realm = AuthParameter(view.substr(5), "realm")) {
                    basic = AuthChallenge{false, *realm, {}, {}, false};
                }
            }
        }
    }
    if (digestOffered) {
        return std::nullopt;
    }
    return basic;
}

}  // namespace streaming
