#include "streaming/common/header_block.h"

#include "streaming/common/ascii_text.h"

namespace streaming {
namespace {

// name=value, or name="value"; the value of one auth parameter.
std::optional<std::string> AuthParameter(std::string_view params, std::string_view name) {
    size_t at = 0;
    while (at < params.size()) {
        std::string_view rest = SkipSpace(params.substr(at));
        if (StartsWithNoCase(rest, name)) {
            std::string_view after = SkipSpace(rest.substr(name.size()));
            if (!after.empty() && after.front() == '=') {
                after = SkipSpace(after.substr(1));
                if (!after.empty() && after.front() == '"') {
                    size_t close = after.find('"', 1);
                    if (close == std::string_view::npos || close == 1) {
                        return std::nullopt;
                    }
                    return std::string(after.substr(1, close - 1));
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
            if (params[i] == '"') {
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

std::optional<AuthChallenge> FindChallenge(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string_view view(line);
        if (!StartsWithNoCase(view, "WWW-Authenticate:")) {
            continue;
        }
        view = SkipSpace(view.substr(17));
        if (StartsWithNoCase(view, "Digest") && view.size() > 6 && IsSpace(view[6])) {
            auto realm = AuthParameter(view.substr(6), "realm");
            auto nonce = AuthParameter(view.substr(6), "nonce");
            if (realm && nonce) {
                return AuthChallenge{true, *realm, *nonce};
            }
        } else if (StartsWithNoCase(view, "Basic") && view.size() > 5 && IsSpace(view[5])) {
            if (auto realm = AuthParameter(view.substr(5), "realm")) {
                return AuthChallenge{false, *realm, {}};
            }
        }
    }
    return std::nullopt;
}

}  // namespace streaming
