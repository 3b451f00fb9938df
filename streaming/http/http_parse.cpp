#include "streaming/http/http_parse.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "streaming/common/ascii_text.h"
#include "streaming/common/header_block.h"

namespace streaming {
namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// A header line's value with any white space before it skipped, as sscanf would.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    const auto value = HeaderLineValue(line, name);
    return value ? std::optional(SkipSpace(*value)) : std::nullopt;
}

// A run of non-space characters after leading space, as "%s" reads it.
std::string_view Word(std::string_view text) {
    text = SkipSpace(text);
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end])) {
        ++end;
    }
    return text.substr(0, end);
}

// "%u" on a value: an unsigned decimal after blanks; a minus sign gives a value no part can have.
std::optional<uint64_t> DecimalValue(std::string_view text) {
    text = SkipSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return kSaturated;
    }
    if (ec != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    if (negative && value != 0) {
        return kSaturated;
    }
    return value;
}

template <typename Lines>
std::optional<uint64_t> ContentLengthOf(const Lines& lines) {
    for (const auto& line : lines) {
        if (auto value = HeaderValue(line, "Content-Length")) {
            return DecimalValue(*value);
        }
    }
    return std::nullopt;
}

// "%*[^=]=%s": at least one character before the first '=', then a word.
std::optional<std::string_view> WordAfterEquals(std::string_view line) {
    size_t at = line.find('=');
    if (at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    std::string_view word = Word(line.substr(at + 1));
    return word.empty() ? std::nullopt : std::optional(word);
}

// "%*[^-]--%s": at least one character before the first '-', which starts "--", then a word.
std::optional<std::string_view> WordAfterDashes(std::string_view line) {
    size_t at = line.find('-');
    if (at == std::string_view::npos || at == 0 || line.substr(at, 2) != "--") {
        return std::nullopt;
    }
    std::string_view word = Word(line.substr(at + 2));
    return word.empty() ? std::nullopt : std::optional(word);
}

}  // namespace

std::string HttpGetRequest(std::string_view path, std::string_view authorizationLine,
                           std::string_view host, std::string_view userAgentLine) {
    std::string request;
    request.reserve(128 + path.size() + authorizationLine.size() + host.size() +
                    userAgentLine.size());
    request += "GET ";
    request += path;
    request += " HTTP/1.1\r\n";
    request += authorizationLine;
    request += "Accept: */*\r\nConnection: Keep-Alive\r\nHost: ";
    request += host;
    request += "\r\n";
    request += userAgentLine;
    request += "\r\n";
    return request;
}

std::string MapRequestPath(double latitude, double longitude, int zoom, int width, int height) {
    // to_chars does not follow the host's locale, which could turn the decimal point into a comma.
    auto fixed = [](double value) {
        char text[400];
        auto [end, ec] =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
        return ec == std::errc() ? std::string(text, end) : std::string("0.000000");
    };
    return "/maps/api/staticmap?center=" + fixed(latitude) + "," + fixed(longitude) +
           "&zoom=" + std::to_string(zoom) + "&size=" + std::to_string(width) + "x" +
           std::to_string(height) + "&format=jpg&sensor=false";
}

std::string_view HeaderLinesText(std::string_view block) {
    size_t end = block.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        return block.substr(block.size());
    }
    if (block[end] == '\r' && end + 1 < block.size() && block[end + 1] == '\n') {
        return block.substr(end + 2);
    }
    return block.substr(end + 1);
}

std::vector<std::string_view> SplitHeaderLines(std::string_view block) {
    std::vector<std::string_view> lines;
    while (!block.empty()) {
        size_t end = block.find_first_of("\r\n");
        std::string_view line = block.substr(0, end);
        if (!line.empty()) {
            lines.push_back(line);
        } else if (!lines.empty()) {
            break;
        }
        if (end == std::string_view::npos) {
            break;
        }
        bool crlf = block[end] == '\r' && end + 1 < block.size() && block[end + 1] == '\n';
        block.remove_prefix(end + (crlf ? 2 : 1));
    }
    return lines;
}

PushReplyType ParsePushReply(const std::vector<std::string>& lines) {
    PushReplyType type;
    for (const std::string& line : lines) {
        if (auto word = WordAfterEquals(line)) {
            type.boundary.assign(*word);
        } else if (auto afterDashes = WordAfterDashes(line)) {
            type.boundary.assign(*afterDashes);
        }
        if (auto value = HeaderValue(line, "Content-Type")) {
            std::string_view media = value->substr(0, value->find(';'));
            if (!media.empty()) {
                type.contentType.assign(media);
            }
        }
    }
    return type;
}

std::optional<uint64_t> HeaderContentLength(const std::vector<std::string_view>& lines) {
    return ContentLengthOf(lines);
}

std::optional<uint64_t> HeaderContentLength(const std::vector<std::string>& lines) {
    return ContentLengthOf(lines);
}

bool ContentLengthsDisagree(const std::vector<std::string>& lines) {
    std::optional<std::optional<uint64_t>> first;
    for (const std::string& line : lines) {
        auto value = HeaderValue(line, "Content-Length");
        if (!value) {
            continue;
        }
        for (std::string_view rest = *value; !rest.empty();) {
            const size_t comma = rest.find(',');
            const std::string_view member = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (SkipSpace(member).empty()) {
                continue;  // an empty list member counts for nothing
            }
            const std::optional<uint64_t> number = DecimalValue(member);
            if (!first) {
                first = number;
            } else if (*first != number) {
                return true;
            }
        }
    }
    return false;
}

std::optional<uint64_t> PartContentLength(std::string_view block) {
    return ContentLengthOf(SplitHeaderLines(block));
}

std::optional<uint64_t> ParseChunkSize(std::string_view line) {
    line = SkipSpace(line);
    if (line.size() > 2 && line[0] == '0' && Lower(line[1]) == 'x' && HexDigit(line[2]) >= 0) {
        line.remove_prefix(2);
    }
    if (line.empty() || HexDigit(line.front()) < 0) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : line) {
        int digit = HexDigit(c);
        if (digit < 0) {
            break;
        }
        if (value > (kSaturated >> 4)) {
            value = kSaturated;
        } else {
            value = (value << 4) | static_cast<uint64_t>(digit);
        }
    }
    return value;
}

std::optional<std::string> TransferEncodingValue(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (auto value = HeaderValue(line, "Transfer-Encoding")) {
            std::string_view word = Word(*value);
            if (word.empty()) {
                return std::nullopt;
            }
            return std::string(word);
        }
    }
    return std::nullopt;
}

}  // namespace streaming
