/*
 * Performs camera CGI commands, the camera's server push and static-map fetches, each as an HTTP
 * GET built by Request. Request connects, sends, reads the reply header into m_buffer and retries
 * after a 401 under the rules in Authenticator; Command, StartPush and FetchMap then parse that
 * header again from m_buffer and read or drop the body through ReadBody, ReadChunkedBody,
 * SkipBytes and ReadBodyLine, which share one budget of dropped bytes. CloseAfterReply closes in
 * order only when the reply's end was read and resets the connection otherwise. m_busy is shared
 * by commands and pushes: a successful push keeps it until CGI_Cmd_ServerPushStop. The push runs
 * on m_pushThread, which reports through Notify.
 */
#include "streaming/http/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/net/socket_io.h"
#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"
#include "streaming/common/header_block.h"
#include "streaming/common/request_text.h"
#include "streaming/http/http_parse.h"
#include "streaming/http/push_framing.h"

namespace streaming {
namespace {

constexpr const char* kUserAgentLine = "User-Agent: kelvarostine (Streaming Media v)\r\n";
// Size of the stack buffers for chunk-size and trailer lines; the rest of a longer line is read
// past in pieces.
constexpr size_t kLineBytes = 256;
// How much of a reply body the client reads only to drop it, so that the connection can close
// in order; a longer rest is not waited for and the connection is reset.
constexpr uint64_t kMaxDroppedBodyBytes = 1 << 20;

// Takes count from budget; false (and nothing taken) when it holds less.
bool Spend(uint64_t& budget, uint64_t count) {
    if (count > budget) {
        return false;
    }
    budget -= count;
    return true;
}

// Replies that carry no body whatever their header says.
bool HasNoBody(unsigned status) {
    // Status 1xx, 204 and 304 end at their header even when it announces a Content-Length.
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::string FieldText(const char* field, size_t size) {
    // strnlen stops at the field's size, so a fixed field filled to its end without a NUL is still
    // taken, cut at that size.
    return std::string(field, strnlen(field, size));
}

// Why a reply header read into the buffer cannot be taken; none when it can.
const char* RefusedHeader(std::string_view header, const HeaderBlock& reply) {
    // One that filled the buffer before its blank line cannot be told from what follows it.
    if (!HeaderComplete(header)) {
        return "header larger than the response buffer";
    }
    if (!reply.status) {
        return "reply without a status";
    }
    // Either length would be a guess at where the body ends.
    if (ContentLengthsDisagree(reply.lines)) {
        return "Content-Length values disagree";
    }
    return nullptr;
}

// Text that can stand in a Host line as it is.
bool PlainHostText(std::string_view host) {
    // A host passes only when escaping leaves it unchanged: "my cam" escapes to "my%20cam" and is
    // refused.
    return !host.empty() && !HasLineBreak(host) && EscapeForRequestLine(host) == host;
}

}  // namespace

// No callback and no push buffer: m_pushCallback stays zeroed and m_pushBufferBytes is 0.
CHttpClient::CHttpClient(const HttpTimings& timings) : CHttpClient(nullptr, nullptr, 0, timings) {}

// Both receive buffers hold one byte more than kHttpBufferBytes, so that a NUL can follow a full
// read.
CHttpClient::CHttpClient(const cb_struct* pushCallback, char* pushBuffer, size_t pushBufferBytes,
                         const HttpTimings& timings)
    : m_timings(timings),
      m_connection(timings.socket),
      m_pushConnection(timings.socket),
      m_userAgentLine(kUserAgentLine),
      m_buffer(kHttpBufferBytes + 1, '\0'),
      m_pushReceive(kHttpBufferBytes + 1, '\0'),
      m_error(HostDialect::kTolvane, false),
      m_pushBuffer(pushBuffer),
      m_pushBufferBytes(pushBuffer != nullptr ? pushBufferBytes : 0) {
    // Copied, so the caller's record need not outlive this call.
    if (pushCallback != nullptr) {
        m_pushCallback = *pushCallback;
    }
}

CHttpClient::~CHttpClient() {
    // The push is stopped first so that no notice reaches the host while the client is being
    // destroyed.
    CGI_Cmd_ServerPushStop();
    m_connection.Close();
}

void CHttpClient::GetError(unsigned long* code, char* text) const {
    m_error.CopyOut(code, text);
}

bool CHttpClient::SetMapService(std::string_view host, uint32_t port) {
    if (!PlainHostText(host)) {
        return false;
    }
    m_mapHost.assign(host);
    m_mapPort = port;
    return true;
}

// Searched by address and port. A hit moves to the front; splice keeps the iterator valid, so
// it->auth is still that entry. On a miss with 16 kept, the back, the least recently used, is
// dropped first.
Authenticator& CHttpClient::ChallengeOf(const Target& target) {
    for (auto it = m_challenges.begin(); it != m_challenges.end(); ++it) {
        if (it->host == target.host && it->port == target.port) {
            m_challenges.splice(m_challenges.begin(), m_challenges, it);
            return it->auth;
        }
    }
    if (m_challenges.size() >= kKeptChallenges) {
        m_challenges.pop_back();
    }
    CameraChallenge& added = m_challenges.emplace_front();
    added.host = target.host;
    added.port = target.port;
    return added.auth;
}

streaming::Error CHttpClient::Record(const streaming::Error& error) {
    m_error.Record(error);
    return error;
}

streaming::Error CHttpClient::Request(CTcpSocket& connection, const Target& target,
                                      const Credentials* credentials, size_t& headerBytes) {
    // Without credentials no challenge entry is made or moved, as for map requests.
    Authenticator* auth = credentials != nullptr ? &ChallengeOf(target) : nullptr;
    // The credentials stay with the call that gave them.
    struct CallCredentials {
        Authenticator* auth;
        ~CallCredentials() {
            if (auth != nullptr) {
                auth->SetCredentials({}, {});
            }
        }
    } callCredentials{auth};
    if (auth != nullptr) {
        auth->SetCredentials(credentials->user, credentials->password);
    }
    // A refused Authorization line is answered again once at most, and only with something new.
    bool refusedAnswered = false;
    // One connection per pass; a pass starts again only after a 401 whose challenge was learned
    // and can be answered.
    for (;;) {
        if (streaming::Error failed = connection.ConnectHttp(target.host, target.port);
            !failed.Ok()) {
            return Record(failed);
        }
        std::string authorization =
            auth != nullptr ? auth->AuthorizationLine("GET", target.path) : std::string();
        if (!connection.Send(
                HttpGetRequest(target.path, authorization, target.host, m_userAgentLine))) {
            const streaming::Error failed =
                streaming::Error::Make(Service::kHttp, Step::kRequest, Cause::kSendFailed,
                                       connection.SendErrno())
                    .At(target.host, target.port);
            connection.Close();
            return Record(failed);
        }
        // At most kHttpBufferBytes are read, which leaves the last byte of m_buffer free; 0 or
        // less is a failure or a timeout.
        int count =
            connection.ReadHeader(m_buffer.data(), kHttpBufferBytes, m_timings.headerWaitMs);
        if (count <= 0) {
            const streaming::Error failed = connection.ReadError(Service::kHttp, Step::kRequest);
            connection.Close();
            return Record(failed);
        }
        const std::string_view header(m_buffer.data(), static_cast<size_t>(count));
        HeaderBlock reply = ParseReplyHeader(header);
        if (const char* refused = RefusedHeader(header, reply)) {
            connection.Close();
            return Record(streaming::Error::Make(Service::kHttp, Step::kRequest,
                                                 Cause::kRefusedReply, 0, refused)
                              .At(target.host, target.port));
        }
        // Whatever is decided next, this connection is closed here, so a retry reconnects through
        // ConnectHttp.
        if (*reply.status != 200) {
            // The body says nothing the client keeps; it is read to its end only so that the
            // server sees an orderly close.
            size_t none = 0;
            CloseAfterReply(connection, ReadBody(connection, reply, nullptr, 0, none));
        }
        // A challenge is looked for only in a 401 to a request that has credentials.
        const auto challenge = *reply.status == 401 && auth != nullptr
                                   ? FindChallenge(reply.lines)
                                   : std::optional<AuthChallenge>();
        // A camera that locks an account counts every refused line: the same credentials go
        // out again only under another scheme, another nonce, or a nonce called stale.
        const bool refused = !authorization.empty();
        if (challenge && !(refused && refusedAnswered) && auth->AnswersAfresh(*challenge)) {
            const bool learned = auth->Learn(*challenge);
            // As the trace text says, a Basic challenge from a camera that asked for Digest before
            // is not learned, and there is no retry.
            if (!learned) {
                platform::NotepadTrace("Basic refused: the camera asked for Digest before\r\n");
            }
            // The repeat goes out on a new connection.
            if (learned && auth->CanAnswer()) {
                refusedAnswered = refusedAnswered || refused;
                continue;
            }
        }
        // Any other status, a 401 that is not retried included, becomes the error; the connection
        // is already closed.
        if (*reply.status != 200) {
            return Record(streaming::Error::FromStatus(Service::kHttp, Step::kRequest,
                                                       *reply.status, reply.statusLine)
                              .At(target.host, target.port));
        }
        // Set only on success; callers parse the header again from the first headerBytes of
        // m_buffer.
        headerBytes = static_cast<size_t>(count);
        m_error.Clear();  // the failure of an earlier request is no longer news
        return {};
    }
}

char* CHttpClient::CGI_Cmd(const CON_OBJ* con, const char* path, bool wantBody) {
    if (con == nullptr || path == nullptr) {
        return nullptr;
    }
    // A command during a push leaves the push's claim on the flag alone.
    bool claimed = !m_busy.exchange(true);
    char* result = nullptr;
    bool ended = false;
    // No exception reaches the host; ended stays false, so the connection below is reset.
    try {
        result = Command(*con, path, wantBody, ended);
    } catch (...) {
        result = nullptr;
        ended = false;
    }
    // Each command closes its connection, in order only when the reply's end was read.
    CloseAfterReply(m_connection, ended);
    if (claimed) {
        m_busy = false;
    }
    return result;
}

char* CHttpClient::Command(const CON_OBJ& con, const char* path, bool wantBody, bool& ended) {
    std::string host = FieldText(con.host, sizeof con.host);
    std::string user = FieldText(con.user, sizeof con.user);
    std::string password = FieldText(con.password, sizeof con.password);
    // Checked before escaping; HasLineBreak also refuses percent escapes that decode to control
    // characters, such as %0D%0A.
    if (HasLineBreak(host) || HasLineBreak(path) || HasLineBreak(user) || HasLineBreak(password)) {
        platform::NotepadTrace("line break in command text refused\r\n");
        Record(streaming::Error::Make(Service::kHttp, Step::kConnect, Cause::kRefused, 0,
                                      "line break in the command's text"));
        return nullptr;
    }
    if (!PortInRange(con.port)) {
        Record(streaming::PortRefused(Service::kHttp, con.port).At(host, con.port));
        return nullptr;
    }
    // Only an IPv4 address is used: the target's host is its dotted text, so the Host line and the
    // challenge entry name the address, not the name.
    auto address = platform::ResolveIPv4(host);
    if (!address) {
        // Nothing can be connected to: the host learns why as from a refused connect.
        Record(streaming::Error::Make(Service::kHttp, Step::kResolve, Cause::kFailed, 0,
                                      "no IPv4 address")
                   .At(host, con.port));
        return nullptr;
    }
    const Credentials credentials{user, password};
    // The path is escaped for the request line only after the line-break check above.
    Target target{platform::DottedText(*address), con.port, EscapeForRequestLine(path)};
    size_t headerBytes = 0;
    if (!Request(m_connection, target, &credentials, headerBytes).Ok()) {
        return nullptr;
    }
    HeaderBlock reply = ParseReplyHeader(std::string_view(m_buffer.data(), headerBytes));
    // Without a body wanted, the body is read with no room, so the header in m_buffer is not
    // overwritten.
    if (!wantBody) {
        // The header stays in the buffer; the body is only read past.
        size_t none = 0;
        ended = ReadBody(m_connection, reply, nullptr, 0, none);
        std::string_view header(m_buffer.data(), headerBytes);
        // Offset arithmetic turns the view's position inside m_buffer back into a writable pointer
        // to the lines after the status line.
        return m_buffer.data() + (HeaderLinesText(header).data() - m_buffer.data());
    }
    size_t total = 0;
    // The body overwrites the header in m_buffer; total is at most kHttpBufferBytes, so the NUL
    // stays inside the buffer.
    ended = ReadBody(m_connection, reply, m_buffer.data(), kHttpBufferBytes, total);
    m_buffer[total] = '\0';
    return m_buffer.data();
}

bool CHttpClient::ReadBody(CTcpSocket& connection, const HeaderBlock& reply, char* into,
                           size_t room, size_t& stored) {
    stored = 0;
    // ended is true at once: nothing follows such a header.
    if (reply.status && HasNoBody(*reply.status)) {
        return true;
    }
    // Any Transfer-Encoding value sends the body through the chunk reader, before any
    // Content-Length is looked at.
    if (TransferEncodingValue(reply.lines)) {
        return ReadChunkedBody(connection, into, room, stored);
    }
    if (auto length = HeaderContentLength(reply.lines)) {
        // Stopping at the announced length spares the wait for a gap after the last byte.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(*length, room));
        if (count > 0) {
            stored = static_cast<size_t>(std::max(0, connection.ReadWindow(into, count + 1)));
            if (stored < count) {
                return false;
            }
        }
        // A rest over the budget is not read at all: Spend fails first and false calls for a
        // reset. A 3 MiB body with room 20000 ends this way.
        uint64_t budget = kMaxDroppedBodyBytes;
        return SkipBytes(connection, *length - count, budget);
    }
    // No length: the body ends when the server closes, or when the data stops.
    if (room > 0) {
        // A window shorter than room ended with a gap or a close, so the body counts as ended; a
        // full one may have more behind it.
        stored = static_cast<size_t>(std::max(0, connection.ReadWindow(into, room + 1)));
        if (stored < room) {
            return true;
        }
    }
    // Drops up to the budget; the last read can pass it by what it brought. A connection still
    // open at the cap returns false, for a reset.
    for (uint64_t dropped = 0; connection.IsOpen() && dropped < kMaxDroppedBodyBytes;) {
        const int rc = connection.ReadMore(1, m_timings.socket.windowGapMs);
        if (rc <= 0) {
            // Closed by the server (or failed): the body has ended; or silence, which is all
            // the end such a body has.
            return true;
        }
        dropped += connection.Pending().size();
        connection.Consume(connection.Pending().size());
    }
    return !connection.IsOpen();
}

// A chunked body is size lines, each followed by its data and a line ending; size 0 begins the
// trailer. Size lines, skipped data and the trailer share one budget.
bool CHttpClient::ReadChunkedBody(CTcpSocket& connection, char* into, size_t room, size_t& stored) {
    stored = 0;
    uint64_t budget = kMaxDroppedBodyBytes;
    char line[kLineBytes];
    for (bool first = true;; first = false) {
        const int count = ReadBodyLine(connection, line, sizeof line, budget);
        auto size = count > 0 ? ParseChunkSize(std::string_view(line, static_cast<size_t>(count)))
                              : std::nullopt;
        if (!size) {
            // Even with the window read, false is returned: the end was not found, so the
            // connection is reset.
            if (first && room > 0) {
                // No size to go by: whatever arrives, as for a reply without a length.
                stored = static_cast<size_t>(std::max(0, connection.ReadWindow(into, room + 1)));
            }
            return false;
        }
        if (*size == 0) {
            // The trailer: header lines up to a blank one.
            for (;;) {
                const int n = ReadBodyLine(connection, line, sizeof line, budget);
                if (n <= 0) {
                    return false;
                }
                // A line of nothing but CR and LF is the blank line that ends the trailer.
                if (std::string_view(line, static_cast<size_t>(n)).find_first_not_of("\r\n") ==
                    std::string_view::npos) {
                    return true;
                }
            }
        }
        // A chunk larger than the room left is cut to it; the rest is read past.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(*size, room - stored));
        if (want > 0) {
            const int got = connection.ReadWindow(into + stored, want + 1);
            stored += static_cast<size_t>(std::max(0, got));
            if (static_cast<size_t>(std::max(0, got)) < want) {
                return false;
            }
        }
        // After the data, the line ending that closes the chunk must arrive, or reading stops with
        // false.
        if (!SkipBytes(connection, *size - want, budget) ||
            ReadBodyLine(connection, line, sizeof line, budget) <= 0) {
            return false;
        }
    }
}

// The whole count is charged before anything is read, so a count past the budget leaves the
// connection untouched.
bool CHttpClient::SkipBytes(CTcpSocket& connection, uint64_t count, uint64_t& budget) {
    if (!Spend(budget, count)) {
        return false;
    }
    for (;;) {
        // Bytes already pending are consumed first; each further read waits up to lineWaitMs for
        // at least one more byte.
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(count, connection.Pending().size()));
        connection.Consume(take);
        count -= take;
        if (count == 0) {
            return true;
        }
        if (connection.ReadMore(1, m_timings.socket.lineWaitMs) <= 0) {
            return false;
        }
    }
}

int CHttpClient::ReadBodyLine(CTcpSocket& connection, char* line, size_t size, uint64_t& budget) {
    // A line that does not fit ends without '\n'; its rest is read into rest and dropped, and only
    // the part kept in line is counted.
    const int count = connection.ReadLine(line, size);
    if (count <= 0 || !Spend(budget, static_cast<uint64_t>(count))) {
        return 0;
    }
    bool ended = line[count - 1] == '\n';
    char rest[kLineBytes];
    while (!ended) {
        const int more = connection.ReadLine(rest, sizeof rest);
        // Each piece of an overlong line is charged to the budget too, so an endless line runs the
        // budget out and returns 0.
        if (more <= 0 || !Spend(budget, static_cast<uint64_t>(more))) {
            return 0;
        }
        ended = rest[more - 1] == '\n';
    }
    return count;
}

void CHttpClient::CloseAfterReply(CTcpSocket& connection, bool ended) {
    if (ended) {
        connection.CloseOrderly();
    } else {
        connection.Close();
    }
}

int CHttpClient::CGI_Cmd_ServerPushStart(const CON_OBJ* con, const char* path, unsigned int mode) {
    if (con == nullptr || path == nullptr) {
        return 0;
    }
    // Refused while a command or a push holds the flag.
    if (m_busy.exchange(true)) {
        Record(streaming::Error::Make(Service::kHttp, Step::kConnect, Cause::kRefused, 0,
                                      "a server push or a command is in progress"));
        return 0;
    }
    int started = 0;
    // An exception closes the push connection, so a half-started push leaves nothing open.
    try {
        started = StartPush(*con, path, mode);
    } catch (...) {
        m_pushConnection.Close();
        started = 0;
    }
    // The flag is released only on failure; a started push keeps it until CGI_Cmd_ServerPushStop.
    if (!started) {
        m_busy = false;
    }
    return started;
}

int CHttpClient::StartPush(const CON_OBJ& con, const char* path, unsigned int mode) {
    std::string host = FieldText(con.host, sizeof con.host);
    std::string user = FieldText(con.user, sizeof con.user);
    std::string password = FieldText(con.password, sizeof con.password);
    if (HasLineBreak(host) || HasLineBreak(path) || HasLineBreak(user) || HasLineBreak(password)) {
        platform::NotepadTrace("line break in push text refused\r\n");
        Record(streaming::Error::Make(Service::kHttp, Step::kConnect, Cause::kRefused, 0,
                                      "line break in the push's text"));
        return 0;
    }
    if (!PortInRange(con.port)) {
        Record(streaming::PortRefused(Service::kHttp, con.port).At(host, con.port));
        return 0;
    }
    auto address = platform::ResolveIPv4(host);
    if (!address) {
        Record(streaming::Error::Make(Service::kHttp, Step::kResolve, Cause::kFailed, 0,
                                      "no IPv4 address")
                   .At(host, con.port));
        return 0;
    }
    // Stored before the request; the chunked reader reports it in info word 0 of each notice.
    m_pushMode = mode;
    const Credentials credentials{user, password};
    Target target{platform::DottedText(*address), con.port, EscapeForRequestLine(path)};
    size_t headerBytes = 0;
    if (!Request(m_pushConnection, target, &credentials, headerBytes).Ok()) {
        return 0;
    }
    // Request reads the header into m_buffer for the push connection as well.
    HeaderBlock reply = ParseReplyHeader(std::string_view(m_buffer.data(), headerBytes));
    PushReplyType type = ParsePushReply(reply.lines);
    // Both are required whatever the mode, the chunked one included.
    if (type.boundary.empty() || type.contentType.empty()) {
        m_pushConnection.Close();
        Record(streaming::Error::Make(Service::kHttp, Step::kPushRead, Cause::kRefusedReply, 0,
                                      type.contentType.empty() ? "push reply without a Content-Type"
                                                               : "push reply without a boundary")
                   .At(target.host, target.port));
        return 0;
    }
    // The reader is chosen by mode; the second function shuts the push connection down.
    bool running = m_pushThread.Start(
        [this, mode](const std::atomic<bool>& stop) {
            if (mode == 0) {
                MultipartReader(stop);
            } else {
                ChunkedReader(stop);
            }
        },
        [this] { m_pushConnection.Shutdown(); });
    // As the recorded text says, Start refuses while an earlier reader is still running.
    if (!running) {
        m_pushConnection.Close();
        Record(streaming::Error::Make(Service::kHttp, Step::kConnect, Cause::kRefused, 0,
                                      "the push reader is still running"));
        return 0;
    }
    return 1;
}

void CHttpClient::Notify(const StreamFrameInfo& info, const StreamFrameArgs& args,
                         const std::atomic<bool>& stop) {
    // A stop that has begun waits for this call to end, so nothing is delivered after it.
    if (!stop.load()) {
        InvokeCallback(m_pushCallback, info, args);
    }
}

// Each pass asks the framer for one event and consumes the bytes it names; a kNeedMore reads more,
// and a kBroken ends the reader. A new deadline starts whenever the framer's phase changes.
void CHttpClient::MultipartReader(const std::atomic<bool>& stop) {
    PushFramer framer = PushFramer::Multipart(m_pushBufferBytes);
    // A part being delivered has one wait for its body and one for the line after it; between
    // parts each wait only gives the stop a look.
    platform::Deadline deadline(0);
    bool timedOut = false;
    bool lost = false;
    while (!lost && !stop.load()) {
        const PushFramer::Phase before = framer.CurrentPhase();
        // After a timeout the framer is told the part stopped arriving, so it gives up the part
        // instead of waiting on.
        const PushEvent event = timedOut ? framer.Stopped(m_pushConnection.Pending())
                                         : framer.Next(m_pushConnection.Pending());
        timedOut = false;
        if (framer.CurrentPhase() != before) {
            // A part's body gets exactWaitMs in total; any other phase gets lineWaitMs.
            const int wait = framer.CurrentPhase() == PushFramer::Phase::kPartBody
                                 ? m_timings.exactWaitMs
                                 : m_timings.socket.lineWaitMs;
            deadline = platform::Deadline(wait);
        }
        switch (event.kind) {
            case PushEvent::Kind::kNeedMore: {
                const bool delivering = framer.Delivering();
                // Between parts each read waits only partHeaderWaitMs and returns 0 on silence, so
                // the loop can check stop again.
                const int rc = m_pushConnection.ReadMore(
                    event.need, delivering ? deadline.RemainingMs() : m_timings.partHeaderWaitMs);
                // A read that fails during a stop, once the socket is shut down, is not recorded
                // as an error.
                if (rc < 0) {
                    // Before the loss notice, so that a host reads why inside it.
                    if (!stop.load()) {
                        Record(m_pushConnection.ReadError(Service::kHttp, Step::kPushRead));
                    }
                    lost = true;
                } else if (rc == 0 && delivering && deadline.Passed()) {
                    platform::NotepadTrace("push part dropped: it stopped arriving\r\n");
                    timedOut = true;
                }
                // continue skips the Consume below: a kNeedMore names no bytes to take.
                continue;
            }
            case PushEvent::Kind::kPartHeader:
                if (!event.fits) {
                    platform::NotepadTrace(
                        "push part of %llu bytes skipped: the buffer holds %zu\r\n",
                        static_cast<unsigned long long>(event.length), m_pushBufferBytes);
                }
                break;
            case PushEvent::Kind::kPartBody:
                // event.offset places the data in the host's buffer, whose size the framer was
                // built with.
                std::memcpy(m_pushBuffer + event.offset, event.data.data(), event.data.size());
                break;
            case PushEvent::Kind::kPartEnd:
                // A part that fills the buffer exactly gets no NUL after it.
                if (event.length < m_pushBufferBytes) {
                    m_pushBuffer[event.length] = '\0';  // hosts read event parts as text
                }
                // A part's notice has 1 in info word 0 and its length in word 1; the loss notice
                // below is all zeros.
                Notify(StreamFrameInfo{{1, static_cast<uint32_t>(event.length), 0, 0}},
                       StreamFrameArgs{{0, 0, 0, 0}}, stop);
                break;
            case PushEvent::Kind::kBroken:
                Record(streaming::Error::Make(
                           Service::kHttp, Step::kPushRead, Cause::kRefusedReply, 0,
                           "part length " + std::to_string(event.length) + " cannot be followed")
                           .At(m_pushConnection.Host(), m_pushConnection.Port()));
                // continue leaves the loop through lost without consuming; the host then gets the
                // loss notice.
                lost = true;
                continue;
            case PushEvent::Kind::kChunkSize:
            case PushEvent::Kind::kChunk:
            case PushEvent::Kind::kSkip:
                break;
        }
        m_pushConnection.Consume(event.size);
    }
    if (lost) {
        // Given only when the connection was lost or the framing broke; a stop gets no notice.
        Notify(StreamFrameInfo{{0, 0, 0, 0}}, StreamFrameArgs{{0, 0, 0, 0}}, stop);
    }
}

void CHttpClient::ChunkedReader(const std::atomic<bool>& stop) {
    // Sized to kHttpBufferBytes, so a window with its NUL fits in m_pushReceive.
    PushFramer framer = PushFramer::Chunked(kHttpBufferBytes);
    for (bool open = true; open && !stop.load();) {
        PushEvent event = framer.Next(m_pushConnection.Pending());
        if (event.kind == PushEvent::Kind::kNeedMore) {
            const bool window = framer.CurrentPhase() == PushFramer::Phase::kWindow;
            // Outside a window lineWaitMs; a window with nothing pending yet waits windowFirstMs;
            // later bytes wait only windowGapMs.
            const int wait = !window                              ? m_timings.socket.lineWaitMs
                             : m_pushConnection.Pending().empty() ? m_timings.socket.windowFirstMs
                                                                  : m_timings.socket.windowGapMs;
            const int rc = m_pushConnection.ReadMore(event.need, wait);
            if (rc > 0) {
                continue;
            }
            // A lost connection ends the push silently, after what its window already holds.
            open = rc == 0;
            if (!window) {
                continue;
            }
            // Outside a window silence just retries; inside one it ends the window, delivered as a
            // chunk.
            event = framer.Stopped(m_pushConnection.Pending());
        }
        if (event.kind == PushEvent::Kind::kChunk && !event.data.empty()) {
            std::memcpy(m_pushReceive.data(), event.data.data(), event.data.size());
            m_pushReceive[event.data.size()] = '\0';
            // info holds the mode and the window's length, args word 0 the address of
            // m_pushReceive; the next window overwrites it.
            Notify(StreamFrameInfo{{m_pushMode, static_cast<uint32_t>(event.data.size()), 0, 0}},
                   StreamFrameArgs{{reinterpret_cast<uintptr_t>(m_pushReceive.data()), 0, 0, 0}},
                   stop);
        }
        m_pushConnection.Consume(event.size);
    }
}

void CHttpClient::CGI_Cmd_ServerPushStop() {
    // Inside a notice this runs on the reader thread itself.
    if (m_pushThread.IsCurrentThread()) {
        // Called from a push notice: the reader cannot join itself; it ends after the notice.
        m_pushThread.Stop();
        return;
    }
    // Waits at most pushStopBoundMs for the reader, then closes the push connection and frees the
    // flag.
    m_pushThread.Stop(std::chrono::milliseconds(m_timings.pushStopBoundMs));
    m_pushConnection.Close();
    m_busy = false;
}

unsigned char* CHttpClient::MAP_Google(double latitude, double longitude, int zoom, int width,
                                       int height, unsigned int& length) {
    // Zeroed first, so a failure leaves 0.
    length = 0;
    unsigned char* image = nullptr;
    bool ended = false;
    try {
        image = FetchMap(MapRequestPath(latitude, longitude, zoom, width, height), length, ended);
    } catch (...) {
        image = nullptr;
        length = 0;
        ended = false;
    }
    // Each fetch closes its connection, in order only after the whole image arrived.
    CloseAfterReply(m_connection, ended);
    return image;
}

unsigned char* CHttpClient::FetchMap(const std::string& path, unsigned int& length, bool& ended) {
    // No credentials: map requests take no challenge entry and send no Authorization line.
    Target target{m_mapHost, m_mapPort, path};
    size_t headerBytes = 0;
    if (!Request(m_connection, target, nullptr, headerBytes).Ok()) {
        return nullptr;
    }
    HeaderBlock reply = ParseReplyHeader(std::string_view(m_buffer.data(), headerBytes));
    auto refuse = [&](std::string reason) {
        Record(streaming::Error::Make(Service::kHttp, Step::kRequest, Cause::kRefusedReply, 0,
                                      std::move(reason))
                   .At(target.host, target.port));
        return nullptr;
    };
    auto announced = HeaderContentLength(reply.lines);
    // Without a positive length there is no end to read to; ended stays false and the connection
    // is reset.
    if (!announced || *announced == 0) {
        return refuse("map reply without an image length");
    }
    // Checked before the vector below is allocated.
    if (*announced > kMaxMapImageBytes) {
        return refuse("map image of " + std::to_string(*announced) + " bytes, more than " +
                      std::to_string(kMaxMapImageBytes));
    }
    // The earlier image is released before reading, so a failure leaves no old image behind.
    m_mapImage = {};
    std::vector<unsigned char> image(static_cast<size_t>(*announced));
    if (m_connection.ReadExact(image.data(), image.size(), m_timings.exactWaitMs) <= 0) {
        Record(m_connection.ReadError(Service::kHttp, Step::kRequest));
        return nullptr;
    }
    // ended only once the whole announced length has arrived.
    ended = true;
    m_mapImage = std::move(image);
    length = static_cast<unsigned int>(m_mapImage.size());
    return m_mapImage.data();
}

}  // namespace streaming
