#pragma once
// What went wrong inside the streaming core, as one value: which step of which exchange, with
// which peer, the reply's status where there was one and the system's reason. The core passes it
// up; the exported interfaces map it to the codes and texts their hosts know (host_error.h), and
// the debug trace shows it whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace streaming {

// Which conversation the step belongs to: the texts a host reads differ by it.
enum class Service : uint8_t { kRtsp, kHttp };

enum class Step : uint8_t {
    kNone,  // no failure
    kResolve,
    kConnect,
    kOptions,
    kDescribe,
    kDescribeBody,  // the SDP after a DESCRIBE reply header
    kSetup,
    kPlay,
    kTeardown,
    kGetParameter,
    kSetParameter,
    kTunnelGet,
    kTunnelPost,
    kMediaConnect,  // a medium's own connection (RTP over TCP)
    kMediaSession,  // a medium's session could not be made
    kStream,        // the stream's connection after PLAY: lost, or silent past its limit
    kRequest,       // an HTTP GET
    kPushRead,      // the server push: its reply's type, or its connection while parts arrive
};

enum class Cause : uint8_t {
    kNone,
    kFailed,  // no connection, no reply, or the connection broke
    kSendFailed,
    kStatus,     // the reply's status is not one the step accepts
    kMalformed,  // a reply that cannot be read as one (no status number)
    kRefused,    // refused here before anything was sent (unsafe text, no resources)
    // A reply received and refused here: taking it would mean guessing (a header past the
    // buffer, lengths that disagree, a push reply that names no stream).
    kRefusedReply,
    // The connection failed under a request sent again to answer a 401: a camera that closes
    // the connection after its challenge.
    kAfterChallenge,
};

struct Error {
    Service service = Service::kRtsp;
    Step step = Step::kNone;
    Cause cause = Cause::kNone;
    std::string host;  // as connected to (dotted text once resolved)
    uint32_t port = 0;
    unsigned status = 0;     // RTSP or HTTP status, 0 without a reply
    std::string statusLine;  // the reply's first line
    int sysError = 0;        // errno of the failing call, 0 when none
    std::string reason;      // what else is worth knowing ("timed out", "no free port group")

    // No conversion to bool: whether true would mean failed or fine is too easy to misread.
    bool Ok() const { return step == Step::kNone; }

    // The same failure seen one layer up: the step and service of the exchange it broke, what
    // the lower layer knew kept.
    Error As(Service newService, Step newStep) const;
    Error& At(std::string_view newHost, uint32_t newPort);

    static Error Make(Service service, Step step, Cause cause, int sysError = 0,
                      std::string reason = {});
    static Error FromStatus(Service service, Step step, unsigned status, std::string statusLine);
};

std::string_view StepName(Step step);

// Ports a connection can reach: 1 to 65535. Anything else is refused, never cut to 16 bits.
inline bool PortInRange(uint32_t port) {
    return port >= 1 && port <= 65535;
}
// The refusal of such a port at the call, naming it (nothing was sent).
Error PortRefused(Service service, uint32_t port);

// What caused a failure, for the end of a host's text: the reason and the system's word for
// sysError, joined; empty when neither is known.
std::string CauseText(const Error& error);

// The whole value in one line for the trace: step, peer, status, the system's reason. Names no
// credential: an Error never holds one.
std::string Describe(const Error& error);

// A value, or the Error that kept it from being made.
template <class T>
class Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool Ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // Only when Ok().
    const T& Value() const& { return std::get<0>(m_value); }
    T& Value() & { return std::get<0>(m_value); }
    const T& operator*() const& { return Value(); }
    T& operator*() & { return Value(); }
    const T* operator->() const { return &Value(); }
    T* operator->() { return &Value(); }

    // Only when not Ok().
    const Error& Failure() const { return std::get<1>(m_value); }

private:
    std::variant<T, Error> m_value;
};

}  // namespace streaming
