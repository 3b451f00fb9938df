#include "streaming/common/host_error.h"

namespace streaming {
namespace {

constexpr unsigned long kConnectCode = 1;
constexpr unsigned long kNoReplyCode = 2;

// The fixed text with its cause after it, where one is known: "... (Address already in use)".
std::string WithCause(std::string text, const Error& error) {
    const std::string cause = CauseText(error);
    return cause.empty() ? text : text + " (" + cause + ")";
}

// A refusal at the call says what was refused; a connection that failed keeps the bare text.
std::string ConnectText(std::string text, const Error& error) {
    if (error.cause != Cause::kRefused || error.reason.empty()) {
        return text;
    }
    return text + " (" + error.reason + ")";
}

// A reply that came but was refused says why; one that did not come keeps the bare text.
std::string RefusedText(std::string text, const Error& error) {
    return error.cause == Cause::kRefusedReply ? WithCause(std::move(text), error) : text;
}

std::optional<std::string> RtspReceiveText(Step step, HostDialect dialect) {
    switch (step) {
        case Step::kOptions:
            return "RTSP SOCKET : OPTIONS RECEIVE ERROR";
        case Step::kDescribe:
            return "RTSP SOCKET : DESCRIBE RECEIVE ERROR";
        case Step::kDescribeBody:
            return "RTSP SOCKET : DESCRIBE SDP RECEIVE ERROR";
        case Step::kSetup:
            // The older library names the video medium for either medium's SETUP.
            return dialect == HostDialect::kMirrasol ? "RTSP SOCKET : SETUP VIDEO RECEIVE ERROR"
                                                     : "RTSP SOCKET : SETUP RECEIVE ERROR";
        case Step::kPlay:
        case Step::kMediaSession:
        case Step::kStream:
            return "RTSP SOCKET : PLAY RECEIVE ERROR";
        case Step::kGetParameter:
            return "RTSP SOCKET : GET_PARAMETER RECEIVE ERROR";
        case Step::kSetParameter:
            return "RTSP SOCKET : SET_PARAMETER RECEIVE ERROR";
        case Step::kTunnelGet:
        case Step::kTunnelPost:
            return "RTSP SOCKET : HTTP GET ERROR";
        default:
            return std::nullopt;
    }
}

std::optional<HostError> ForRtsp(const Error& error, HostDialect dialect) {
    switch (error.step) {
        case Step::kResolve:
        case Step::kConnect:
            return HostError{kConnectCode, ConnectText("RTSP SOCKET : CONNECT ERROR", error)};
        case Step::kMediaConnect:
            // Which of the camera's ports refused the medium, and why.
            return HostError{kNoReplyCode, "RTP over TCP : CONNECT ERROR " + error.host + ":" +
                                               std::to_string(error.port) + " (" + error.reason +
                                               ")"};
        default:
            break;
    }
    if (auto text = RtspReceiveText(error.step, dialect)) {
        // Media that could not be made, a stream that ended, a reply refused whole, or a
        // connection lost while a 401 was answered would otherwise hide why.
        const bool withCause = error.step == Step::kMediaSession || error.step == Step::kStream ||
                               error.cause == Cause::kRefusedReply ||
                               error.cause == Cause::kAfterChallenge;
        return HostError{kNoReplyCode, withCause ? WithCause(std::move(*text), error) : *text};
    }
    return std::nullopt;
}

std::optional<HostError> ForHttp(const Error& error) {
    switch (error.step) {
        case Step::kResolve:
        case Step::kConnect:
            return HostError{kConnectCode, ConnectText("HTTP SOCKET : CONNECT ERROR", error)};
        case Step::kRequest:
            // A request that could not be sent is dropped without a word; no reply is news.
            if (error.cause == Cause::kSendFailed) {
                return std::nullopt;
            }
            return HostError{kNoReplyCode, RefusedText("HTTP SOCKET : PLAY RECEIVE ERROR", error)};
        case Step::kPushRead:
            return HostError{kNoReplyCode,
                             RefusedText("HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR", error)};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<HostError> ForHost(const Error& error, HostDialect dialect) {
    if (error.Ok() || error.cause == Cause::kMalformed || error.step == Step::kTeardown) {
        return std::nullopt;
    }
    if (error.cause == Cause::kStatus) {
        return HostError{error.status, error.statusLine};
    }
    return error.service == Service::kRtsp ? ForRtsp(error, dialect) : ForHttp(error);
}

}  // namespace streaming
