/*
 * Builds the JSON script that drives the fakertsp.py peer, starts the peer with a fresh log, and
 * parses that log back for tests. Start writes the steps to a script file named for this instance
 * and deletes any old log. Each query rereads the whole log and splits it into requests or frames
 * at its "=== " marker lines. The Wait functions poll the log until a predicate holds or a bound
 * passes.
 */
#include "testing/scripted_peer.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

namespace testing_support {

// Escapes only the quote, the backslash, CR and LF; any other character is copied as it is. For
// example, a"b becomes a\"b.
std::string JsonString(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::vector<std::string> LoggedRequests(const std::string& log) {
    std::vector<std::string> requests;
    // A CLOSED marker ends the request before it without starting a new one, so the text that
    // follows it is not counted as a request.
    std::regex marker("=== (REQUEST \\d+ CONN \\d+|CLOSED \\d+)\n");
    std::sregex_iterator it(log.begin(), log.end(), marker), end;
    size_t last = std::string::npos;
    bool inRequest = false;
    for (; it != end; ++it) {
        if (inRequest) {
            // The request's text runs from the end of the previous marker up to the start of this
            // one.
            requests.push_back(log.substr(last, static_cast<size_t>(it->position()) - last));
        }
        // This is a prefix test: it is true only when the matched marker begins with REQUEST.
        inRequest = (*it)[1].str().rfind("REQUEST", 0) == 0;
        last = static_cast<size_t>(it->position() + it->length());
    }
    // The last request has no marker after it, so it runs to the end of the log.
    if (inRequest) {
        requests.push_back(log.substr(last));
    }
    return requests;
}

std::vector<std::string> LoggedFrames(const std::string& log, int channel) {
    std::vector<std::string> frames;
    for (size_t at = log.find("=== FRAME "); at != std::string::npos;
         at = log.find("=== FRAME ", at + 1)) {
        // The 10 characters of "=== FRAME " are skipped, and atoi reads the channel number that
        // follows them.
        const int on = std::atoi(log.c_str() + at + 10);
        const size_t start = log.find('\n', at) + 1;
        const size_t next = log.find("\n=== ", start);
        if (on == channel) {
            frames.push_back(log.substr(
                start, next == std::string::npos ? log.size() - start - 1 : next - start));
        }
    }
    return frames;
}

int MuLawToLinear(uint8_t code) {
    // The code is stored inverted, so it is complemented first. Bit 7 then holds the sign, bits 4
    // to 6 the exponent and bits 0 to 3 the mantissa. For example, 0x00 becomes 0xFF: exponent 7,
    // mantissa 15, ((120+132)<<7)-132 = 32124, negated to -32124. 0xFF gives 0.
    code = static_cast<uint8_t>(~code);
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return (code & 0x80) != 0 ? -magnitude : magnitude;
}

namespace {

// A request as logged: its header ends and its body is as long as Content-Length says. Only the
// last one can fall short, read while the peer was still writing it.
bool WholeRequest(const std::string& request) {
    const size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    // Content-Length is matched only at the start of a header line, in any case, with blanks
    // allowed around the colon.
    static const std::regex length("(^|\r\n)content-length[ \t]*:[ \t]*(\\d+)", std::regex::icase);
    // The head keeps the last header line's CRLF, so the search stops inside the header and never
    // reaches the body.
    const std::string head = request.substr(0, end + 2);
    std::smatch match;
    const size_t body = std::regex_search(head, match, length) ? std::stoul(match[2].str()) : 0;
    // The body starts at end+4. For example, a header ending at 40 with a Content-Length of 10
    // needs at least 54 bytes.
    return request.size() >= end + 4 + body;
}

size_t Occurrences(const std::string& log, const std::string& text) {
    size_t count = 0;
    // The search restarts one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

::testing::AssertionResult WaitForLog(const std::string& logPath,
                                      const std::function<bool(const std::string&)>& done,
                                      const std::string& what, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The whole file is reread on each try, every 10 ms, so the check always sees everything
        // the peer has written so far.
        const std::string log = ReadFile(logPath);
        if (done(log)) {
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= end) {
            return ::testing::AssertionFailure()
                   << "the peer's log did not show " << what << " within " << bound.count()
                   << " ms; it holds:\n"
                   << log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

::testing::AssertionResult WaitForLoggedRequests(const std::string& logPath, size_t count,
                                                 std::chrono::milliseconds bound) {
    return WaitForLog(
        logPath,
        [count](const std::string& log) {
            const std::vector<std::string> requests = LoggedRequests(log);
            // An empty list passes only when count is 0. Otherwise the last request must be whole.
            return requests.size() >= count && (requests.empty() || WholeRequest(requests.back()));
        },
        std::to_string(count) + " whole request(s)", bound);
}

ScriptStep ReplyWithBody(const std::string& head, const std::string& body) {
    std::string text = head;
    if (!body.empty()) {
        // {len} is filled in by the peer. A reply without a body gets no Content-Length line.
        text += "Content-Length: {len}\r\n";
    }
    return {text + "\r\n", body, ""};
}

ScriptedPeer::ScriptedPeer(const std::vector<ScriptStep>& steps, const std::string& name,
                           const std::vector<std::string>& extraArgs) {
    Start(steps, name, extraArgs);
}

ScriptedPeer::ScriptedPeer(const std::vector<std::string>& replies, const std::string& name) {
    std::vector<ScriptStep> steps;
    for (const std::string& reply : replies) {
        steps.push_back({reply, "", ""});
    }
    Start(steps, name, {});
}

void ScriptedPeer::Start(const std::vector<ScriptStep>& steps, const std::string& name,
                         const std::vector<std::string>& extraArgs) {
    // The counter gives each peer its own script and log files, even when two peers share a name.
    static int instances = 0;
    const std::string unique = name + "-" + std::to_string(++instances);
    m_script = TempPath(unique + ".json");
    m_log = TempPath(unique + ".log");
    std::string json = "{\"steps\": [";
    for (size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& s = steps[i];
        std::vector<std::string> fields;
        if (!s.reply.empty()) {
            fields.push_back("\"reply\": \"" + JsonString(s.reply) + "\"");
        }
        if (!s.body.empty()) {
            fields.push_back("\"body\": \"" + JsonString(s.body) + "\"");
        }
        if (!s.extra.empty()) {
            fields.push_back(s.extra);
        }
        json += i ? ", {" : "{";
        for (size_t f = 0; f < fields.size(); ++f) {
            json += (f ? ", " : "") + fields[f];
        }
        json += "}";
    }
    json += "]}";
    WriteFile(m_script, json);
    // The old log is deleted, so content from an earlier run is never read as this peer's.
    std::remove(m_log.c_str());
    std::vector<std::string> args = {"--port", "0",   "--script",   m_script,
                                     "--log",  m_log, "--lifetime", "30"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_process = std::make_unique<PeerProcess>("fakertsp.py", args);
}

ScriptedPeer::~ScriptedPeer() {
    // The peer process is released before its script and log are deleted.
    m_process.reset();
    std::remove(m_script.c_str());
    std::remove(m_log.c_str());
}

std::string ScriptedPeer::Log() const {
    return ReadFile(m_log);
}

size_t ScriptedPeer::Count(const std::string& text) const {
    return Occurrences(Log(), text);
}

::testing::AssertionResult ScriptedPeer::WaitForCount(const std::string& text, size_t count,
                                                      std::chrono::milliseconds bound) const {
    return testing_support::WaitForLog(
        m_log, [&](const std::string& log) { return Occurrences(log, text) >= count; },
        std::to_string(count) + " x \"" + text + "\"", bound);
}

}  // namespace testing_support
