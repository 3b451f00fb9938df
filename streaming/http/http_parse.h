#pragma once
// Reading and writing the HTTP text of camera commands and server push: the request, the header
// lines after the status line, the push reply's type, part headers and chunk-size lines. Pure
// functions over text, so they can be tested and fuzzed alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streaming {

// "GET <path> HTTP/1.1" with the Authorization line (may be empty), Accept, Connection, Host and
// the User-Agent line, ended by the blank line.
std::string HttpGetRequest(std::string_view path, std::string_view authorizationLine,
                           std::string_view host, std::string_view userAgentLine);

// The static-map request path for a centre, zoom and image size.
std::string MapRequestPath(double latitude, double longitude, int zoom, int width, int height);

// The text after the status line and its line break: the header lines and the blank line.
std::string_view HeaderLinesText(std::string_view block);

// The lines of a header block (any of CRLF, LF or a lone CR ends a line), up to its blank line;
// blank lines before the first text are skipped, as a part header may start with one.
std::vector<std::string_view> SplitHeaderLines(std::string_view block);

// What the header lines of a push reply announce. Either field is empty when no line gave it.
struct PushReplyType {
    std::string boundary;     // the word after the first "=" (or after "--") of any line
    std::string contentType;  // the Content-Type value up to its first ';'
};
PushReplyType ParsePushReply(const std::vector<std::string>& lines);

// The Content-Length of header lines; none when absent or not a number. Values too large to
// count, and negative ones, come back as UINT64_MAX.
std::optional<uint64_t> HeaderContentLength(const std::vector<std::string_view>& lines);
std::optional<uint64_t> HeaderContentLength(const std::vector<std::string>& lines);

// Whether the Content-Length values of header lines disagree, on lines of their own or in one
// line's comma list; the same value repeated agrees. A value that is no number differs from
// every number.
bool ContentLengthsDisagree(const std::vector<std::string>& lines);

// The Content-Length of one multipart part header block.
std::optional<uint64_t> PartContentLength(std::string_view block);

// The hexadecimal number at the start of a chunk-size line (blanks and "0x" allowed before it,
// extensions after it); none when the line holds no such number. Saturates at UINT64_MAX.
std::optional<uint64_t> ParseChunkSize(std::string_view line);

// The first word of a Transfer-Encoding header; none when absent or empty.
std::optional<std::string> TransferEncodingValue(const std::vector<std::string>& lines);

}  // namespace streaming
