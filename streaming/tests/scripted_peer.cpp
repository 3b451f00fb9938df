/*
 * Runs the scripted peer for a test. The steps are turned into a JSON script in a temporary file,
 * and `fakertsp.py` is started with that script, a fresh log path and any extra arguments. While
 * it runs, the log is read back as a whole, split into request sections or searched for a text.
 * The destructor drops the process object first and then removes both temporary files.
 */
#include "scripted_peer.h"

#include <cstdio>
#include <regex>

namespace testing_support {

// Only quote, backslash, CR and LF are escaped; other control characters pass through unchanged.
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
    std::regex marker("=== (REQUEST \\d+ CONN \\d+|CLOSED \\d+)\n");
    std::sregex_iterator it(log.begin(), log.end(), marker), end;
    // Each marker ends the section before it, which is kept only if it followed a REQUEST marker.
    // So "=== REQUEST 1 CONN 1\nA=== CLOSED 1\nB" yields just "A".
    size_t last = std::string::npos;
    bool inRequest = false;
    for (; it != end; ++it) {
        if (inRequest) {
            requests.push_back(log.substr(last, static_cast<size_t>(it->position()) - last));
        }
        inRequest = (*it)[1].str().rfind("REQUEST", 0) == 0;
        last = static_cast<size_t>(it->position() + it->length());
    }
    if (inRequest) {
        requests.push_back(log.substr(last));
    }
    return requests;
}

ScriptStep ReplyWithBody(const std::string& head, const std::string& body) {
    std::string text = head;
    if (!body.empty()) {
        // The peer fills in {len}. The final "\r\n" closes the header, and an empty body gets no
        // Content-Length line.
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
    static int instances = 0;
    // The process-wide counter keeps file names distinct across instances, e.g. "name-1" and then
    // "name-2".
    const std::string unique = name + "-" + std::to_string(++instances);
    m_script = TempPath(unique + ".json");
    m_log = TempPath(unique + ".log");
    std::string json = "{\"steps\": [";
    for (size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& s = steps[i];
        std::vector<std::string> fields;
        // Empty fields are left out, so an all-empty step becomes "{}".
        if (!s.reply.empty()) {
            fields.push_back("\"reply\": \"" + JsonString(s.reply) + "\"");
        }
        if (!s.body.empty()) {
            fields.push_back("\"body\": \"" + JsonString(s.body) + "\"");
        }
        if (!s.extra.empty()) {
            // `extra` is copied as raw JSON, so it must already be well-formed fields.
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
    // A log left from an earlier run is removed, so Log() shows only this peer's output.
    std::remove(m_log.c_str());
    std::vector<std::string> args = {"--port", "0",   "--script",   m_script,
                                     "--log",  m_log, "--lifetime", "30"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_process = std::make_unique<PeerProcess>("fakertsp.py", args);
}

ScriptedPeer::~ScriptedPeer() {
    m_process.reset();
    std::remove(m_script.c_str());
    std::remove(m_log.c_str());
}

std::string ScriptedPeer::Log() const {
    return ReadFile(m_log);
}

size_t ScriptedPeer::Count(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    // The search resumes one past each hit, so overlapping matches count: "aa" in "aaa" gives 2.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace testing_support
