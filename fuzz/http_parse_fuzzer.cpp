// HTTP replies, part headers and chunk-size lines as a camera may send them: every reader must
// stay in bounds. The input is read as a reply header, then as a part header and a size line.
#include <cstdint>
#include <string>
#include <string_view>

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
    (void)streaming::FindChallenge(header.lines);
    (void)streaming::PartContentLength(text);
    for (std::string_view line : streaming::SplitHeaderLines(text)) {
        (void)streaming::ParseChunkSize(line);
    }
    (void)streaming::ParseChunkSize(text);
    return 0;
}
