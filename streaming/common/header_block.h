#pragma once
// Reading the header block of an RTSP or HTTP reply: the status line, header lookup and the
// WWW-Authenticate challenge. Pure functions over text, so they can be tested and fuzzed alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streaming {

struct HeaderBlock {
    std::string statusLine;
    std::optional<unsigned> status;  // none when the first line is no status line
    std::vector<std::string> lines;  // the header lines after it, without line ends
};

// A folded line (one that starts with a blank) is joined to the header before it with one space.

HeaderBlock ParseReplyHeader(std::string_view block);

// The text ends with the blank line that closes a header block (bare LFs or CRLFs).
bool HeaderComplete(std::string_view header);

// The number after the protocol version ("RTSP/1.0 200 OK" gives 200); none when the line does
// not start with an HTTP/ or RTSP/ version, or no number follows it.
std::optional<unsigned> ParseStatusCode(std::string_view statusLine);

// The value of a "Name: value" line, the name compared without regard to case and blanks after
// the colon skipped; none for a line of another name.
std::optional<std::string_view> HeaderLineValue(std::string_view line, std::string_view name);

// The value of the first header with this name (compared without regard to case), blanks after
// the colon skipped.
std::optional<std::string_view> FindHeader(const std::vector<std::string>& lines,
                                           std::string_view name);

// CSeq; none when absent or not a number.
std::optional<uint32_t> CSeqOf(const std::vector<std::string>& lines);

// Content-Length; none when absent or not a number; may be negative.
std::optional<long long> ContentLength(const std::vector<std::string>& lines);

struct AuthChallenge {
    bool digest = false;
    std::string realm;
    std::string nonce;      // Digest only
    std::string opaque;     // Digest: handed back as it came
    bool qopAuth = false;   // Digest: the server offers qop "auth"
    std::string algorithm;  // Digest: as the challenge named it (MD5 in some case), or empty
    bool stale = false;     // Digest: the nonce ran out, the answer to the old one was right
};
// The challenge to answer, among every challenge of every WWW-Authenticate line (several may
// share a line). Digest (MD5) wherever it stands: a server, or anyone answering in its place, that
// lists Basic first must not get the password in clear. Basic only when no challenge is Digest at
// all; a Digest challenge this client cannot answer (another algorithm) gives none.
std::optional<AuthChallenge> FindChallenge(const std::vector<std::string>& lines);

}  // namespace streaming
