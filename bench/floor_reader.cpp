// The floor under stream_bench: the same N camera streams received with nothing but a hand-made
// RTSP handshake (DESCRIBE, SETUP of the video medium, PLAY) and one epoll thread that drains
// every ready socket the cheapest way a client can and drops the bytes: over TCP, 64 KiB recv()
// calls, over UDP recvmmsg() of up to 32 datagrams a call (the library reads in batches too),
// each repeated while a call fills its room, so one wake-up takes all that is there and no call
// is spent only to hear EAGAIN. No depacketising, no frames: what is left is the kernel's cost
// of moving the stream into the process, which no client can go below. Plain POSIX, none of our
// code.
//
//   floor_reader --url rtsp://127.0.0.1:PORT/path [--streams N] [--seconds D]
//                [--mode interleaved|udp|http]
//
// Prints key=value lines as stream_bench does (compare_ffmpeg.sh reads them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// This is the room of one TCP recv(). A read that fills all 65,536 bytes is followed by another;
// one that does not ends the drain.
constexpr size_t kReadSize = 64 * 1024;
// One recvmmsg() call's datagrams and the room for each: an RTP datagram on loopback is about
// 1.4 KB; MSG_TRUNC still gives the length of a larger one.
constexpr size_t kBatch = 32;
constexpr size_t kDatagramRoom = 2048;
// This deadline applies to each send and to each reply awaited, counted from the start of that
// call.
constexpr auto kReplyWait = std::chrono::seconds(5);
// This is the upper bound on one buffered reply, head and body. It also bounds the control buffer
// while a reply is still incomplete.
constexpr size_t kMaxMessage = 256 * 1024;
// Asked of the kernel for each UDP socket; it caps the figure at net.core.rmem_max.
constexpr int kUdpReceiveBuffer = 2 * 1024 * 1024;

enum class Mode { Interleaved, Udp, Http };

// The shared options gain the transport as an enum, so the reading loop compares values instead of
// strings.
struct Options : bench::StreamOptions {
    Mode transport = Mode::Interleaved;
};

// Usage is passed to ParseStreamOptions as its usage callback. It exits with status 2, so it never
// returns, as that parser expects.
[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "floor_reader: %s\n"
                 "usage: floor_reader --url rtsp://127.0.0.1:PORT/path [--streams N] "
                 "[--seconds D] [--mode interleaved|udp|http]\n",
                 why);
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    // takesFps is false, so --fps falls through to the unknown-option branch. The mode has already
    // been checked to be one of the three names, so anything other than udp or http means
    // interleaved.
    Options options{bench::ParseStreamOptions(argc, argv, false, &Usage)};
    options.transport = options.mode == "udp"    ? Mode::Udp
                        : options.mode == "http" ? Mode::Http
                                                 : Mode::Interleaved;
    return options;
}

// Fd is a move-only owner of one descriptor, -1 when empty. A move leaves the source at -1, so
// each descriptor is closed at most once, by whichever Fd holds it last.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check, a self-move would close the descriptor it is about to keep.
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Errno reads errno at once, so it must be called right after the failing call, before anything
// else can change errno.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
    // The fcntl adds O_NONBLOCK to the flags already set instead of replacing them.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Address builds an IPv4 address from dotted text and a host-order port. The text is the host
// ParseLoopbackUrl accepted, which already passed inet_pton, so the conversion's result is not
// checked.
sockaddr_in Address(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// Every error is a value: an empty text is success.
using Error = std::string;

Error ConnectTcp(const Options& options, Fd& out) {
    // The connect below blocks; the socket turns non-blocking only once connected. On any failure
    // fd closes the socket, and out keeps whatever it held.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return Errno("socket");
    }
    const sockaddr_in address = Address(options.url.host, options.url.port);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Errno("connect");
    }
    // This turns Nagle off so each short request leaves at once; a failing setsockopt is ignored.
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Non-blocking from here on: the handshake waits in poll() with a deadline, and the reading
    // thread must never sit in one socket's recv().
    if (!SetNonBlocking(fd.Get())) {
        return Errno("fcntl");
    }
    out = std::move(fd);
    return {};
}

// SendAll sends all of data on a non-blocking socket. Partial sends advance the view, EINTR
// retries, and EAGAIN waits in poll() for POLLOUT. One 5-second deadline covers the whole message,
// not each wait.
Error SendAll(int fd, std::string_view data) {
    const auto deadline = Clock::now() + kReplyWait;
    while (!data.empty()) {
        // With MSG_NOSIGNAL, a peer that has closed gives an error here instead of SIGPIPE ending
        // the process.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN) {
            return Errno("send");
        }
        // The time left is truncated to whole milliseconds, so less than 1 ms counts as expired. A
        // poll() that returns -1 just loops and tries send again.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waiting{fd, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) == 0) {
            return "send: timed out";
        }
    }
    return {};
}

// Base64 uses the standard alphabet with '=' padding and encodes the requests sent on the tunnel's
// POST side. Example: "Ma" is 0x4D6100 as 24 bits, giving digits 19, 22 and 4, so the output is
// "TWE" plus one '='.
std::string Base64(std::string_view in) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Whole 3-byte groups go first; a tail of one or two bytes is left for the padded case below.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(in[i]) << 16 |
                           static_cast<uint8_t>(in[i + 1]) << 8 | static_cast<uint8_t>(in[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One byte left gives two digits and "==", and two bytes left give three digits and "=".
    if (i < in.size()) {
        const bool two = i + 1 < in.size();
        const uint32_t v =
            static_cast<uint8_t>(in[i]) << 16 | (two ? static_cast<uint8_t>(in[i + 1]) << 8 : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += two ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Header names are matched without regard to case, comparing byte by byte after tolower on
// unsigned char.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Trim drops leading spaces and tabs and trailing spaces, tabs and CR, so a line split on LF alone
// loses its CR too.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// One reply (RTSP or the tunnel's HTTP): status, headers, body.
struct Reply {
    int status = 0;
    // head holds the status line and headers, up to and including the last header's CRLF; the
    // blank line is not kept.
    std::string head;
    std::string body;

    // Header starts after the status line's CRLF and walks the lines one CRLF at a time. The first
    // line whose trimmed name matches wins, and its trimmed value is returned, so "Content-Length:
    // 120" gives "120". The result is empty when the header is absent, so a missing header cannot
    // be told from an empty one.
    std::string Header(std::string_view name) const {
        size_t start = head.find("\r\n");
        while (start != std::string::npos && start + 2 < head.size()) {
            const size_t end = head.find("\r\n", start + 2);
            const std::string_view line(head.data() + start + 2,
                                        (end == std::string::npos ? head.size() : end) - start - 2);
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), name)) {
                return std::string(Trim(line.substr(colon + 1)));
            }
            // When no CRLF follows, end is npos and the loop ends after this last line.
            start = end;
        }
        return {};
    }
};

// The control side of one connection: requests out, replies in, with interleaved frames that
// come before a reply skipped.
class Control {
public:
    Fd fd;
    std::string pending;  // read, not yet taken

    // Each pass of ReadReply drops complete interleaved frames at the front, then looks for a
    // whole head and, per Content-Length, a whole body. Otherwise Fill reads more, against one
    // 5-second deadline set for the whole call. Bytes after the reply stay in pending for the next
    // call.
    Error ReadReply(Reply& reply) {
        const auto deadline = Clock::now() + kReplyWait;
        for (;;) {
            SkipFrames();
            const size_t end = pending.find("\r\n\r\n");
            // A '$' still at the front is an interleaved frame not yet fully read. The blank line
            // found may lie inside its data, so more must be read first.
            if (end != std::string::npos && !pending.empty() && pending[0] != '$') {
                reply.head = pending.substr(0, end + 2);
                const std::string length = reply.Header("Content-Length");
                const size_t bodyLength =
                    length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
                // This check comes before end + 4 is added, which also keeps a huge Content-Length
                // from wrapping the sum.
                if (bodyLength > kMaxMessage) {
                    return "reply body too large";
                }
                if (pending.size() >= end + 4 + bodyLength) {
                    reply.body = pending.substr(end + 4, bodyLength);
                    pending.erase(0, end + 4 + bodyLength);
                    const size_t space = reply.head.find(' ');
                    // The status is the number after the first space: "RTSP/1.0 200 OK" and
                    // "HTTP/1.0 200 OK" both give 200, and no space gives 0.
                    reply.status =
                        space == std::string::npos ? 0 : std::atoi(reply.head.c_str() + space + 1);
                    return {};
                }
            }
            // pending grows only through Fill, so a head without end or a body that never
            // completes stops here instead of growing without bound.
            if (pending.size() > kMaxMessage) {
                return "reply too large";
            }
            if (Error error = Fill(deadline); !error.empty()) {
                return error;
            }
        }
    }

private:
    // Media may come on the same connection once PLAY has been sent.
    void SkipFrames() {
        // An interleaved frame is '$', a channel byte and a 16-bit big-endian length. For example,
        // 24 00 05 78 announces 1,400 bytes, so 1,404 are erased. A partial frame stays until the
        // rest arrives.
        while (pending.size() >= 4 && pending[0] == '$') {
            const size_t length =
                static_cast<uint8_t>(pending[2]) << 8 | static_cast<uint8_t>(pending[3]);
            if (pending.size() < 4 + length) {
                return;
            }
            pending.erase(0, 4 + length);
        }
    }

    // Fill appends what one recv() of up to 4,096 bytes brought and returns, so ReadReply
    // re-checks after every read. EAGAIN waits in poll() for input until the deadline, and a
    // closed connection is an error.
    Error Fill(Clock::time_point deadline) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                pending.append(buffer, static_cast<size_t>(got));
                return {};
            }
            if (got == 0) {
                return "connection closed by the server";
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return Errno("recv");
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd waiting{fd.Get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) == 0) {
                return "no reply in time";
            }
        }
    }
};

struct Stream {
    // This is the stream's position among all streams; it goes into the tunnel's cookie so each
    // stream's pair of connections is distinct.
    int index = 0;
    Control control;  // RTSP connection, or the tunnel's GET side
    Fd post;          // the tunnel's POST side
    Fd rtp, rtcp;     // udp
    std::string session;
    std::string aggregateUrl;  // PLAY's, also TEARDOWN's
    // The timeout is in seconds and stays at 60 when SETUP's Session header carries none.
    int sessionTimeout = 60;
    // cseq is incremented before each request, so the first request carries CSeq 1.
    int cseq = 0;
    // This is set only after the whole handshake succeeds; other streams take no part in reading
    // or teardown.
    bool connected = false;
    bool lost = false;  // the server closed a media connection
    // bytes counts every byte received in the window. Over TCP that includes the interleaved
    // framing; over UDP it includes both sockets' datagrams.
    uint64_t bytes = 0;
    uint64_t datagrams = 0;
    // lastData stays at the clock's epoch when no data ever came, so such a stream counts as
    // stalled.
    Clock::time_point lastData{};
};

// Exchange sends one request and waits for the reply with the same CSeq. In the tunnel, the
// request goes base64-encoded on the POST side while replies come on the GET side held by control.
// A status other than 200 is an error, and every error is prefixed with the method.
Error Exchange(Stream& stream, Mode mode, const std::string& method, const std::string& url,
               const std::string& headers, Reply& reply) {
    const int cseq = ++stream.cseq;
    std::string request = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                          "\r\nUser-Agent: floor_reader\r\n";
    if (!stream.session.empty()) {
        request += "Session: " + stream.session + "\r\n";
    }
    // Each header in headers must end in CRLF; the CRLF added here is the blank line that ends the
    // request.
    request += headers + "\r\n";
    const Error sent = mode == Mode::Http ? SendAll(stream.post.Get(), Base64(request))
                                          : SendAll(stream.control.fd.Get(), request);
    if (!sent.empty()) {
        return method + ": " + sent;
    }
    // Replies to earlier requests that nobody waited for (keep-alives) are passed over.
    for (;;) {
        if (Error error = stream.control.ReadReply(reply); !error.empty()) {
            return method + ": " + error;
        }
        // A reply without CSeq reads as 0 and is passed over too, since cseq starts at 1.
        if (std::atoi(reply.Header("CSeq").c_str()) == cseq) {
            break;
        }
    }
    if (reply.status != 200) {
        return method + ": status " + std::to_string(reply.status);
    }
    return {};
}

// Absolute, or relative to the base.
std::string ControlUrl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") {
        return base;
    }
    if (control.rfind("rtsp://", 0) == 0) {
        return control;
    }
    return base + (base.empty() || base.back() == '/' ? "" : "/") + control;
}

// The session's and the first video medium's a=control values (empty when absent).
std::pair<std::string, std::optional<std::string>> SdpControls(const std::string& sdp) {
    std::string sessionControl;
    std::optional<std::string> videoControl;
    enum { Session, Video, Other } section = Session;
    size_t start = 0;
    while (start < sdp.size()) {
        size_t end = sdp.find('\n', start);
        if (end == std::string::npos) {
            end = sdp.size();
        }
        // Lines are split on LF, and Trim removes the CR of CRLF lines.
        const std::string_view line = Trim(std::string_view(sdp).substr(start, end - start));
        start = end + 1;
        if (line.rfind("m=", 0) == 0) {
            const bool video = line.rfind("m=video", 0) == 0 && !videoControl;
            section = video ? Video : Other;
            if (video) {
                videoControl = std::string();
            }
        } else if (line.rfind("a=control:", 0) == 0) {
            // Ten is the length of "a=control:".
            const std::string value(Trim(line.substr(10)));
            if (section == Session) {
                sessionControl = value;
            } else if (section == Video) {
                *videoControl = value;
            }
        }
    }
    return {sessionControl, videoControl};
}

// An even RTP port and the odd RTCP port above it, both on 127.0.0.1.
Error BindUdpPair(Stream& stream) {
    // The kernel picks the RTP port through a bind to port 0. An odd pick, or 65534, is refused,
    // and the next attempt takes new sockets while the refused ones close with their Fd. The RTCP
    // socket then binds the port above on the address getsockname just filled in. There are up to
    // 64 attempts.
    for (int attempt = 0; attempt < 64; ++attempt) {
        Fd rtp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        Fd rtcp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!rtp.Valid() || !rtcp.Valid()) {
            return Errno("socket");
        }
        sockaddr_in address = Address("127.0.0.1", 0);
        socklen_t length = sizeof address;
        if (::bind(rtp.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(rtp.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return Errno("bind");
        }
        const uint16_t port = ntohs(address.sin_port);
        if (port % 2 != 0 || port == 65534) {
            continue;
        }
        address.sin_port = htons(static_cast<uint16_t>(port + 1));
        if (::bind(rtcp.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            continue;
        }
        // Both sockets ask for a larger receive buffer; a refusal is ignored.
        for (const Fd* fd : {&rtp, &rtcp}) {
            ::setsockopt(fd->Get(), SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBuffer,
                         sizeof kUdpReceiveBuffer);
        }
        // The sockets move into the stream only here, so a failure leaves stream.rtp and
        // stream.rtcp as they were.
        stream.rtp = std::move(rtp);
        stream.rtcp = std::move(rtcp);
        return {};
    }
    return "no free even/odd UDP port pair";
}

// RTSP tunnelled in HTTP: a GET connection that carries everything the server sends, then a POST
// connection with the same cookie that carries our requests in base64.
Error OpenTunnel(Stream& stream, const Options& options) {
    if (Error error = ConnectTcp(options, stream.control.fd); !error.empty()) {
        return "GET: " + error;
    }
    // The cookie is "floor", 8 + 4 hex digits, and at most 16 for the clock count: 33 characters
    // and the terminator fit in 40.
    char cookie[40];
    std::snprintf(cookie, sizeof cookie, "floor%08x%04x%08lx", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(stream.index),
                  static_cast<unsigned long>(Clock::now().time_since_epoch().count()));
    // The target is the URL's path as an HTTP target, with the leading slash that ParseLoopbackUrl
    // removed put back.
    const std::string target = "/" + options.url.path;
    const std::string get = "GET " + target +
                            " HTTP/1.0\r\nUser-Agent: floor_reader\r\nx-sessioncookie: " + cookie +
                            "\r\nAccept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n"
                            "Cache-Control: no-cache\r\n\r\n";
    if (Error error = SendAll(stream.control.fd.Get(), get); !error.empty()) {
        return "GET: " + error;
    }
    Reply reply;
    if (Error error = stream.control.ReadReply(reply); !error.empty()) {
        return "GET: " + error;
    }
    if (reply.status != 200) {
        return "GET: status " + std::to_string(reply.status);
    }
    if (Error error = ConnectTcp(options, stream.post); !error.empty()) {
        return "POST: " + error;
    }
    // The POST is never answered; its body is the requests, for as long as the tunnel lasts.
    const std::string post =
        "POST " + target + " HTTP/1.0\r\nUser-Agent: floor_reader\r\nx-sessioncookie: " + cookie +
        "\r\nContent-Type: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\n"
        "Cache-Control: no-cache\r\nContent-Length: 32767\r\n"
        "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n";
    if (Error error = SendAll(stream.post.Get(), post); !error.empty()) {
        return "POST: " + error;
    }
    return {};
}

// Handshake opens the connection or tunnel, then sends DESCRIBE, SETUP of the first video medium
// and PLAY. The order matters because each step uses what the previous reply gave: the base and
// controls from DESCRIBE, the Session from SETUP. Any error leaves the stream unconnected.
Error Handshake(Stream& stream, const Options& options, const std::string& url) {
    if (options.transport == Mode::Http) {
        if (Error error = OpenTunnel(stream, options); !error.empty()) {
            return error;
        }
    } else if (Error error = ConnectTcp(options, stream.control.fd); !error.empty()) {
        return error;
    }
    Reply reply;
    if (Error error = Exchange(stream, options.transport, "DESCRIBE", url,
                               "Accept: application/sdp\r\n", reply);
        !error.empty()) {
        return error;
    }
    // Relative controls resolve against Content-Base, else Content-Location, else the URL that was
    // described.
    std::string base = reply.Header("Content-Base");
    if (base.empty()) {
        base = reply.Header("Content-Location");
    }
    if (base.empty()) {
        base = url;
    }
    const auto [sessionControl, videoControl] = SdpControls(reply.body);
    if (!videoControl) {
        return "DESCRIBE: no video medium in the SDP";
    }

    std::string transport;
    // UDP binds the pair before SETUP, so client_port names ports already held, for example
    // 40000-40001. TCP and the tunnel ask for interleaved channels 0 and 1 on the connection
    // itself.
    if (options.transport == Mode::Udp) {
        if (Error error = BindUdpPair(stream); !error.empty()) {
            return error;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(stream.rtp.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        const unsigned port = ntohs(address.sin_port);
        transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                    std::to_string(port + 1) + "\r\n";
    } else {
        transport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
    }
    if (Error error = Exchange(stream, options.transport, "SETUP", ControlUrl(base, *videoControl),
                               transport, reply);
        !error.empty()) {
        return error;
    }
    // For example, "4F2A;timeout=30" gives the session 4F2A and a 30 s timeout. The timeout is
    // raised to at least 2, and the session then goes on every later request.
    const std::string session = reply.Header("Session");
    stream.session = session.substr(0, session.find(';'));
    if (stream.session.empty()) {
        return "SETUP: no Session";
    }
    if (const size_t timeout = session.find("timeout="); timeout != std::string::npos) {
        stream.sessionTimeout = std::max(2, std::atoi(session.c_str() + timeout + 8));
    }
    // PLAY and TEARDOWN go to the session-level control, which is the base when the SDP has none.
    stream.aggregateUrl = ControlUrl(base, sessionControl);
    if (Error error = Exchange(stream, options.transport, "PLAY", stream.aggregateUrl,
                               "Range: npt=0.000-\r\n", reply);
        !error.empty()) {
        return error;
    }
    // From here on the reading loop uses the socket directly, so pending matters again only for
    // the UDP TEARDOWN reply.
    stream.control.pending.clear();  // media already here: before the window
    return {};
}

// Streams times two or three descriptors may pass the usual soft limit of 1,024.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Source has one entry per watched descriptor: a stream's two UDP sockets, or its control
// connection (the GET side in the tunnel). datagrams selects recvmmsg() over recv().
struct Source {
    Stream* stream;
    int fd;
    bool datagrams;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    RaiseDescriptorLimit();
    // This is the resident size before any stream exists, printed beside the peak.
    const long baseRssKb = bench::StatusKb("VmRSS");
    // The URL is rebuilt from the parsed parts, so the port is always explicit and "localhost"
    // already reads 127.0.0.1.
    const std::string url = "rtsp://" + options.url.host + ":" + std::to_string(options.url.port) +
                            "/" + options.url.path;

    // The vector is sized once and never resized, because each Source holds a pointer into it.
    std::vector<Stream> streams(static_cast<size_t>(options.streams));
    int connected = 0;
    const auto connectStart = Clock::now();
    // Handshakes run one after another, so connect_s grows with the stream count. A failed
    // handshake is reported and skipped.
    for (size_t i = 0; i < streams.size(); ++i) {
        streams[i].index = static_cast<int>(i);
        if (Error error = Handshake(streams[i], options, url); !error.empty()) {
            std::fprintf(stderr, "stream %zu: %s\n", i, error.c_str());
            continue;
        }
        streams[i].connected = true;
        ++connected;
    }
    const double connectSeconds =
        std::chrono::duration<double>(Clock::now() - connectStart).count();

    Fd poller(::epoll_create1(EPOLL_CLOEXEC));
    if (!poller.Valid()) {
        std::perror("epoll_create1");
        return 1;
    }
    std::vector<Source> sources;
    for (Stream& stream : streams) {
        if (!stream.connected) {
            continue;
        }
        if (options.transport == Mode::Udp) {
            // Over UDP the control connection is not watched; its keep-alive and TEARDOWN replies
            // are dealt with after the window.
            sources.push_back({&stream, stream.rtp.Get(), true});
            sources.push_back({&stream, stream.rtcp.Get(), true});
        } else {
            sources.push_back({&stream, stream.control.fd.Get(), false});
        }
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        // The event carries the index into sources, so a ready event leads straight back to its
        // stream.
        event.data.u64 = i;
        if (::epoll_ctl(poller.Get(), EPOLL_CTL_ADD, sources[i].fd, &event) != 0) {
            std::perror("epoll_ctl");
            return 1;
        }
    }

    // Over UDP the server keeps a session only while requests come (over TCP the open connection
    // does), so a long run sends one at half the session's timeout; its reply is left unread.
    int shortestTimeout = 60;
    // Unconnected streams keep the default 60, so they never lower the minimum. For example, a 60
    // s timeout gives a keep-alive every 30 s, and a 3 s timeout one every 1 s.
    for (const Stream& stream : streams) {
        shortestTimeout = std::min(shortestTimeout, stream.sessionTimeout);
    }
    const auto keepAliveEvery = std::chrono::seconds(std::max(1, shortestTimeout / 2));
    auto nextKeepAlive = Clock::now() + keepAliveEvery;

    // These receive buffers are shared by every source, and what lands in them is never looked at.
    std::vector<char> buffer(kReadSize);
    std::vector<char> datagramRoom(kBatch * kDatagramRoom);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    // Each message points at its own 2,048-byte slice of datagramRoom. The rest of each header
    // stays zeroed, so no source address is asked for.
    for (size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {datagramRoom.data() + i * kDatagramRoom, kDatagramRoom};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    uint64_t reads = 0;  // receive calls that brought something
    // Reads what one ready source holds; false when its peer is gone. A read that did not fill
    // its room took everything there was, so no further call is made to hear EAGAIN: epoll
    // (level-triggered) reports the source again when more has come.
    auto drain = [&](Source& source, Clock::time_point now) {
        for (;;) {
            if (source.datagrams) {
                const int got = ::recvmmsg(source.fd, messages.data(), kBatch,
                                           MSG_DONTWAIT | MSG_TRUNC, nullptr);
                if (got < 0) {
                    // No data right now, or an interrupted call, keeps the source; any other error
                    // drops it.
                    return errno == EAGAIN || errno == EINTR;
                }
                ++reads;
                for (int i = 0; i < got; ++i) {
                    source.stream->bytes += messages[static_cast<size_t>(i)].msg_len;
                }
                source.stream->datagrams += static_cast<uint64_t>(got);
                source.stream->lastData = now;
                // Fewer than 32 datagrams means the socket's queue was emptied.
                if (static_cast<size_t>(got) < kBatch) {
                    return true;
                }
                continue;
            }
            const ssize_t got = ::recv(source.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                ++reads;
                source.stream->bytes += static_cast<uint64_t>(got);
                source.stream->lastData = now;
                if (static_cast<size_t>(got) < buffer.size()) {
                    return true;
                }
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // got is 0 when the peer has closed, which gives false, and any error other than
            // EAGAIN gives false too.
            return got < 0 && errno == EAGAIN;
        }
    };
    std::vector<epoll_event> events(256);
    // The handshakes' CPU is left out of window_cpu_s; cpu_s below is the process total.
    const double windowCpuStart = bench::CpuSeconds();
    const auto windowStart = Clock::now();
    const auto windowEnd = windowStart + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.seconds));
    for (auto now = windowStart; now < windowEnd;) {
        // Keep-alives are OPTIONS requests on the control connection, and whether they succeed is
        // not checked. Their replies pile up unread until TEARDOWN's Exchange passes over them by
        // CSeq.
        if (options.transport == Mode::Udp && now >= nextKeepAlive) {
            for (Stream& stream : streams) {
                if (stream.connected) {
                    const std::string request =
                        "OPTIONS " + stream.aggregateUrl +
                        " RTSP/1.0\r\nCSeq: " + std::to_string(++stream.cseq) +
                        "\r\nSession: " + stream.session + "\r\n\r\n";
                    SendAll(stream.control.fd.Get(), request);
                }
            }
            nextKeepAlive = now + keepAliveEvery;
        }
        // Over UDP the wait also ends at the next keep-alive time.
        const auto until =
            options.transport == Mode::Udp ? std::min(windowEnd, nextKeepAlive) : windowEnd;
        // The wait is rounded up, so 0.4 ms left becomes 1 ms rather than 0, which would return at
        // once and spin. A deadline already past gives 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int ready = ::epoll_wait(poller.Get(), events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::max<int64_t>(wait, 0)));
        // EINTR leaves ready at -1, so no source is read and the loop waits again.
        if (ready < 0 && errno != EINTR) {
            std::perror("epoll_wait");
            break;
        }
        now = Clock::now();
        for (int i = 0; i < ready; ++i) {
            // More than 256 ready sources are reported by the next epoll_wait, since the watch is
            // level-triggered.
            Source& source = sources[events[static_cast<size_t>(i)].data.u64];
            // A closed connection stays readable for ever, so it is removed from the watch to stop
            // it waking every call. Over UDP only the failing socket is removed, though the whole
            // stream is marked lost.
            if (!drain(source, now)) {
                source.stream->lost = true;
                ::epoll_ctl(poller.Get(), EPOLL_CTL_DEL, source.fd, nullptr);
            }
        }
    }
    const auto windowClose = Clock::now();
    const double windowCpu = bench::CpuSeconds() - windowCpuStart;
    const double windowSeconds = std::chrono::duration<double>(windowClose - windowStart).count();
    // VmHWM is the highest resident size the process has reached.
    const long peakRssKb = bench::StatusKb("VmHWM");

    // Over TCP the reply to TEARDOWN sits behind media we no longer parse: the request is sent and
    // the connection closed. Over UDP the control connection carries only replies.
    int tornDown = 0;
    // Only connected streams are torn down. torn_down counts UDP TEARDOWNs answered with 200 and
    // TCP or tunnel TEARDOWNs fully sent; every descriptor of the stream is closed right after.
    for (Stream& stream : streams) {
        if (!stream.connected) {
            continue;
        }
        if (options.transport == Mode::Udp) {
            Reply reply;
            const Error error =
                Exchange(stream, options.transport, "TEARDOWN", stream.aggregateUrl, "", reply);
            tornDown += error.empty() ? 1 : 0;
        } else {
            std::string request = "TEARDOWN " + stream.aggregateUrl +
                                  " RTSP/1.0\r\nCSeq: " + std::to_string(++stream.cseq) +
                                  "\r\nSession: " + stream.session + "\r\n\r\n";
            if (options.transport == Mode::Http) {
                request = Base64(request);
            }
            const int fd =
                options.transport == Mode::Http ? stream.post.Get() : stream.control.fd.Get();
            tornDown += SendAll(fd, request).empty() ? 1 : 0;
        }
        stream.control.fd.Reset();
        stream.post.Reset();
        stream.rtp.Reset();
        stream.rtcp.Reset();
    }

    // minBytes starts at UINT64_MAX so the first stream sets it.
    uint64_t bytes = 0, datagrams = 0, minBytes = UINT64_MAX, maxBytes = 0;
    int lostConnections = 0;
    int stalled = 0;
    // Unconnected streams take part in every figure: they add no bytes, pull the minimum to 0 and
    // count as stalled.
    for (const Stream& stream : streams) {
        // Silent for the last half second: the server stopped sending (a session that expired
        // over UDP shows only here).
        stalled += windowClose - stream.lastData > std::chrono::milliseconds(500) ? 1 : 0;
        bytes += stream.bytes;
        datagrams += stream.datagrams;
        minBytes = std::min(minBytes, stream.bytes);
        maxBytes = std::max(maxBytes, stream.bytes);
        lostConnections += stream.lost ? 1 : 0;
    }
    // This is the process CPU from start to here, handshakes and teardown included.
    const double cpu = bench::CpuSeconds();

    std::printf("mode=%s\nstreams=%d\nconnected=%d\nconnect_s=%.3f\nwindow_s=%.3f\n",
                options.mode.c_str(), options.streams, connected, connectSeconds, windowSeconds);
    // Per-stream rates are in MB/s over the window: 50,000,000 bytes in 20 s prints 2.500.
    std::printf(
        "bytes=%llu\ndatagrams=%llu\nreads=%llu\nmbytes_per_s_per_stream_min=%.3f\n"
        "mbytes_per_s_per_stream_max=%.3f\nstalled_streams=%d\nlost_connections=%d\n"
        "torn_down=%d\n",
        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(datagrams),
        static_cast<unsigned long long>(reads), static_cast<double>(minBytes) / 1e6 / windowSeconds,
        static_cast<double>(maxBytes) / 1e6 / windowSeconds, stalled, lostConnections, tornDown);
    std::printf("cpu_s=%.3f\nwindow_cpu_s=%.3f\nbase_rss_kb=%ld\npeak_rss_kb=%ld\n", cpu, windowCpu,
                baseRssKb, peakRssKb);
    // The exit status is 0 only when every stream connected; stalled or lost streams show only in
    // the printed figures.
    return connected == options.streams ? 0 : 1;
}
