#include "streaming/common/error.h"

#include <cstring>

namespace streaming {

Error Error::As(Service newService, Step newStep) const {
    Error lifted = *this;
    lifted.service = newService;
    lifted.step = newStep;
    return lifted;
}

Error& Error::At(std::string_view newHost, uint32_t newPort) {
    host.assign(newHost);
    port = newPort;
    return *this;
}

Error Error::Make(Service service, Step step, Cause cause, int sysError, std::string reason) {
    Error error;
    error.service = service;
    error.step = step;
    error.cause = cause;
    error.sysError = sysError;
    error.reason = std::move(reason);
    return error;
}

Error Error::FromStatus(Service service, Step step, unsigned status, std::string statusLine) {
    Error error = Make(service, step, Cause::kStatus);
    error.status = status;
    error.statusLine = std::move(statusLine);
    return error;
}

std::string_view StepName(Step step) {
    switch (step) {
        case Step::kNone:
            return "none";
        case Step::kResolve:
            return "resolve";
        case Step::kConnect:
            return "connect";
        case Step::kOptions:
            return "OPTIONS";
        case Step::kDescribe:
            return "DESCRIBE";
        case Step::kDescribeBody:
            return "DESCRIBE body";
        case Step::kSetup:
            return "SETUP";
        case Step::kPlay:
            return "PLAY";
        case Step::kTeardown:
            return "TEARDOWN";
        case Step::kGetParameter:
            return "GET_PARAMETER";
        case Step::kSetParameter:
            return "SET_PARAMETER";
        case Step::kTunnelGet:
            return "tunnel GET";
        case Step::kTunnelPost:
            return "tunnel POST";
        case Step::kMediaConnect:
            return "media connect";
        case Step::kMediaSession:
            return "media session";
        case Step::kStream:
            return "stream";
        case Step::kRequest:
            return "GET";
        case Step::kPushRead:
            return "push read";
    }
    return "?";
}

Error PortRefused(Service service, uint32_t port) {
    return Error::Make(service, Step::kConnect, Cause::kRefused, 0,
                       "port " + std::to_string(port) + " outside 1-65535");
}

std::string CauseText(const Error& error) {
    std::string text = error.reason;
    if (error.sysError != 0) {
        char buffer[128];
        if (!text.empty()) {
            text += ": ";
        }
        text += ::strerror_r(error.sysError, buffer, sizeof buffer);
    }
    return text;
}

namespace {

std::string_view CauseName(Cause cause) {
    switch (cause) {
        case Cause::kNone:
            return "ok";
        case Cause::kFailed:
            return "failed";
        case Cause::kSendFailed:
            return "send failed";
        case Cause::kStatus:
            return "refused by the peer";
        case Cause::kMalformed:
            return "unreadable reply";
        case Cause::kRefused:
            return "refused here";
        case Cause::kRefusedReply:
            return "reply refused here";
        case Cause::kAfterChallenge:
            return "failed after a 401";
    }
    return "?";
}

}  // namespace

std::string Describe(const Error& error) {
    if (error.Ok()) {
        return "no error";
    }
    std::string line(error.service == Service::kRtsp ? "RTSP " : "HTTP ");
    line.append(StepName(error.step));
    if (!error.host.empty()) {
        line += " " + error.host + ":" + std::to_string(error.port);
    }
    line += ": ";
    line.append(CauseName(error.cause));
    if (error.status != 0) {
        line += ", status " + std::to_string(error.status);
        if (!error.statusLine.empty()) {
            line += " \"" + error.statusLine + "\"";
        }
    }
    if (error.sysError != 0) {
        char buffer[128];
        line += ", ";
        line += ::strerror_r(error.sysError, buffer, sizeof buffer);
    }
    if (!error.reason.empty()) {
        line += ", " + error.reason;
    }
    return line;
}

}  // namespace streaming
