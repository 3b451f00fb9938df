#pragma once
// What the RTSP session tests share: a connection record, short waits, a per-process range of
// UDP port groups, and a host that records the frames and notices it is called with.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rtsp/client_port_table.h"
#include "rtsp/rtsp_session.h"
#include "testing/scripted_peer.h"

namespace streaming::testing_host {

inline CON_OBJ Con(int port, const char* user = "", const char* password = "",
                   bool wantAudio = true) {
    CON_OBJ con{};
    std::strcpy(con.host, "127.0.0.1");
    con.port = static_cast<uint32_t>(port);
    con.timeout = 2;
    std::strncpy(con.user, user, sizeof con.user - 1);
    std::strncpy(con.password, password, sizeof con.password - 1);
    con.want_audio = wantAudio ? 1 : 0;
    return con;
}

inline RtspTimings FastTimings() {
    RtspTimings t;
    t.replyWaitMs = 400;
    t.bodyWaitMs = 400;
    t.socket.lineWaitMs = 400;
    return t;
}

// Test processes run side by side: each takes its UDP port groups from a range of its own.
inline void UseOwnPortRange() {
    static const bool once = [] {
        const unsigned low = 20000 + static_cast<unsigned>(::getpid() % 70) * 600;
        ClientPortTable::Instance().SetPortRange(low, low + 500);
        return true;
    }();
    (void)once;
}

// A scripted peer's step: a reply with its body and Content-Length.
inline testing_support::ScriptStep Reply(const std::string& head, const std::string& body = "") {
    return testing_support::ReplyWithBody(head, body);
}

// The first line of each request the peer received.
inline std::vector<std::string> RequestLines(const testing_support::ScriptedPeer& peer) {
    std::vector<std::string> lines;
    for (const std::string& request : peer.Requests()) {
        lines.push_back(request.substr(0, request.find("\r\n")));
    }
    return lines;
}

// The host's side of a session: its buffers, and every callback it gets, in order.
class NoticeHost {
public:
    HostTargets Targets() {
        HostTargets targets;
        targets.video = {m_video.data(), m_video.size()};
        targets.audio = {m_audio.data(), m_audio.size()};
        targets.metadata = {m_metadata.data(), m_metadata.size()};
        targets.callback.user = this;
        targets.callback.fn1 = &NoticeHost::OnNotice;
        return targets;
    }

    std::vector<StreamFrameInfo> Notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    // Notices whose first word is code (0 lost, 1 socket data, or a FourCC).
    size_t Count(uint32_t code) {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const StreamFrameInfo& info : m_notices) {
            n += info.word[0] == code ? 1 : 0;
        }
        return n;
    }
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* host = static_cast<NoticeHost*>(user);
        std::lock_guard lock(host->m_mutex);
        host->m_notices.push_back(*info);
    }

    std::vector<uint8_t> m_video = std::vector<uint8_t>(1 << 20);
    std::vector<uint8_t> m_audio = std::vector<uint8_t>(32000);
    std::vector<uint8_t> m_metadata = std::vector<uint8_t>(1 << 20);
    std::mutex m_mutex;
    std::vector<StreamFrameInfo> m_notices;
};

}  // namespace streaming::testing_host
