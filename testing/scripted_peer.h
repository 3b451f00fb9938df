#pragma once
// The scripted RTSP/TCP peer (tools/camsim/fakertsp.py) driven from a test: each step a reply
// (or silence, or a close), every request it receives logged for byte-exact checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/peer_process.h"

namespace testing_support {

// Text as the content of a JSON string.
std::string JsonString(const std::string& text);

// The requests of a peer log ("=== REQUEST n CONN k" sections), in order.
std::vector<std::string> LoggedRequests(const std::string& log);

// The interleaved frames the client sent on one channel ("=== FRAME channel" sections), in order.
std::vector<std::string> LoggedFrames(const std::string& log, int channel);

// G.711 mu-law expansion, written from the standard apart from the codecs under test, for
// reading what the client sent the peer.
int MuLawToLinear(uint8_t code);

// How long a test waits for a peer to log what the client sent: far beyond what a loaded machine
// takes, well inside the peers' 30-s lifetime.
inline constexpr std::chrono::milliseconds kPeerLogWait{20000};

// Until the peer log at logPath satisfies done; a failure naming what (and showing the log) if
// bound passes first.
::testing::AssertionResult WaitForLog(const std::string& logPath,
                                      const std::function<bool(const std::string&)>& done,
                                      const std::string& what,
                                      std::chrono::milliseconds bound = kPeerLogWait);
// Until the log holds count whole requests (header and body), so a check of the client's last
// request cannot race the peer reading it.
::testing::AssertionResult WaitForLoggedRequests(const std::string& logPath, size_t count,
                                                 std::chrono::milliseconds bound = kPeerLogWait);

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

    // For requests whose replies the client does not wait for (TEARDOWN, keep-alives): read the
    // log only once these say it holds them.
    ::testing::AssertionResult WaitForRequests(
        size_t count, std::chrono::milliseconds bound = kPeerLogWait) const {
        return WaitForLoggedRequests(m_log, count, bound);
    }
    // Until text occurs count times in the log.
    ::testing::AssertionResult WaitForCount(const std::string& text, size_t count,
                                            std::chrono::milliseconds bound = kPeerLogWait) const;
    ::testing::AssertionResult WaitForLog(const std::function<bool(const std::string&)>& done,
                                          const std::string& what,
                                          std::chrono::milliseconds bound = kPeerLogWait) const {
        return testing_support::WaitForLog(m_log, done, what, bound);
    }

private:
    void Start(const std::vector<ScriptStep>& steps, const std::string& name,
               const std::vector<std::string>& extraArgs);

    std::string m_script;
    std::string m_log;
    std::unique_ptr<PeerProcess> m_process;
};

}  // namespace testing_support
