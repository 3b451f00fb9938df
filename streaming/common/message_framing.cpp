#include "streaming/common/message_framing.h"

#include <string>

#include "streaming/common/ascii_text.h"

namespace streaming {
namespace {

// "Content-Length:" at the start of a line, case aside; its digits, or none.
std::optional<unsigned long long> ContentLengthIn(std::string_view header) {
    constexpr std::string_view kName = "content-length:";
    size_t lineStart = 0;
    while (lineStart < header.size()) {
        size_t lineEnd = header.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = header.size();
        }
        std::string_view line = header.substr(lineStart, lineEnd - lineStart);
        if (StartsWithNoCase(line, kName)) {
            line.remove_prefix(kName.size());
            while (!line.empty() && IsBlank(line.front())) {
                line.remove_prefix(1);
            }
            unsigned long long value = 0;
            size_t digits = 0;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
                if (value > (1ULL << 40)) {
                    return 1ULL << 41;  // absurd: larger than any limit
                }
                value = value * 10 + static_cast<unsigned>(line[digits] - '0');
                ++digits;
            }
            if (digits == 0) {
                return std::nullopt;
            }
            return value;
        }
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<size_t> HeaderBlockEnd(std::string_view text) {
    for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::nullopt;
}

MessageFrame FrameMessage(std::span<const uint8_t> bytes, size_t headerLimit, size_t bodyLimit) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), headerLimit));
    MessageFrame frame;
    const auto end = HeaderBlockEnd(text);
    if (!end) {
        if (bytes.size() >= headerLimit) {
            frame.status = MessageFrame::Status::kTooLong;
        }
        return frame;
    }
    frame.headerSize = *end;
    if (auto length = ContentLengthIn(text.substr(0, *end))) {
        if (*length > bodyLimit) {
            frame.status = MessageFrame::Status::kTooLong;
            return frame;
        }
        frame.bodySize = static_cast<size_t>(*length);
    }
    frame.status = MessageFrame::Status::kComplete;
    return frame;
}

}  // namespace streaming
