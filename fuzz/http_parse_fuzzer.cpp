// HTTP replies, part headers and chunk-size lines as a camera may send them: every reader must
// stay in bounds. The input is read as a reply header, then as a part header and a size line, and
// whole as the value of a WWW-Authenticate line. Basic is never chosen where Digest was offered.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "streaming/common/auth_challenge.h"
#include "streaming/common/header_block.h"
#include "streaming/http/http_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    streaming::HeaderBlock header = streaming::ParseReplyHeader(text);
    (void)streaming::HeaderLinesText(text);
    (void)streaming::ParsePushReply(header.lines);
    (void)streaming::HeaderContentLength(header.lines);
    (void)streaming::ContentLengthsDisagree(header.lines);
    (void)streaming::TransferEncodingValue(header.lines);
    (void)streaming::PartContentLength(text);
    for (std::string_view line : streaming::SplitHeaderLines(text)) {
        (void)streaming::ParseChunkSize(line);
    }
    (void)streaming::ParseChunkSize(text);

    for (const streaming::ParsedChallenge& challenge : streaming::ParseChallenges(text)) {
        if (challenge.scheme.empty()) {
            std::abort();
        }
    }
    bool digestOffered = false;
    for (const std::string& line : header.lines) {
        if (auto value = streaming::HeaderLineValue(line, "WWW-Authenticate")) {
            for (const streaming::ParsedChallenge& challenge : streaming::ParseChallenges(*value)) {
                digestOffered = digestOffered || challenge.Is("Digest");
            }
        }
    }
    const auto chosen = streaming::FindChallenge(header.lines);
    if (chosen && !chosen->digest && digestOffered) {
        std::abort();
    }
    return 0;
}
