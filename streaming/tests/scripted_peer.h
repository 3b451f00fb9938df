#pragma once
// The scripted RTSP/TCP peer (tools/camsim/fakertsp.py) driven from a test: each step a reply
// (or silence, or a close), every request it receives logged for byte-exact checks.
#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"

namespace testing_support {

// Text as the content of a JSON string.
std::string JsonString(const std::string& text);

// The requests of a peer log ("=== REQUEST n CONN k" sections), in order.
std::vector<std::string> LoggedRequests(const std::string& log);

struct ScriptStep {
    std::string reply;  // {cseq} and {len} are filled in by the peer
    std::string body;
    std::string extra;  // more JSON fields, e.g. "\"silent\": true"
};

// A reply with a body and its Content-Length.
ScriptStep ReplyWithBody(const std::string& head, const std::string& body);

class ScriptedPeer {
public:
    // extraArgs go to the peer's command line (e.g. "--log-frames").
    ScriptedPeer(const std::vector<ScriptStep>& steps, const std::string& name,
                 const std::vector<std::string>& extraArgs = {});
    // Steps that are only reply texts; "" reads a request and answers nothing.
    ScriptedPeer(const std::vector<std::string>& replies, const std::string& name);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool Ready() const { return m_process && m_process->Ready(); }
    int Port() const { return m_process->Port(); }
    std::string Log() const;
    std::vector<std::string> Requests() const { return LoggedRequests(Log()); }
    size_t Count(const std::string& text) const;

private:
    void Start(const std::vector<ScriptStep>& steps, const std::string& name,
               const std::vector<std::string>& extraArgs);

    std::string m_script;
    std::string m_log;
    std::unique_ptr<PeerProcess> m_process;
};

}  // namespace testing_support
