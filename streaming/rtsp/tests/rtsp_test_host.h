#pragma once
// What the RTSP session tests share: a connection record, the waits for a scripted peer and for
// a real server, a per-process range of UDP port groups, and a host that records the frames and
// notices it is called with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "streaming/media/fourcc.h"
#include "streaming/rtsp/client_port_table.h"
#include "streaming/rtsp/rtsp_session.h"
#include "testing/scripted_peer.h"
#include "testing/test_process.h"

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

// A scripted peer answers at once or not at all: short waits end its failures quickly.
inline RtspTimings FastTimings() {
    RtspTimings t;
    t.replyWaitMs = 400;
    t.bodyWaitMs = 400;
    t.socket.lineWaitMs = 400;
    return t;
}

// A real server builds its pipeline on the first DESCRIBE, which a loaded machine may keep for
// seconds.
inline RtspTimings ServerTimings() {
    RtspTimings t;
    t.replyWaitMs = 10000;
    return t;
}

// Test processes run side by side: each takes its UDP port groups from a range of its own.
inline void UseOwnPortRange() {
    static const bool once = [] {
        const testing_support::PortRange range = testing_support::OwnPortRange();
        ClientPortTable::Instance().SetPortRange(range.low, range.high);
        return true;
    }();
    (void)once;
}

// Lines of a peer's event log that start with start and hold part.
inline size_t LogLines(const std::string& text, const std::string& start,
                       const std::string& part = "") {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size()) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        count += (at == 0 || text[at - 1] == '\n') && line.find(part) != std::string::npos;
    }
    return count;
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

// A frame as the host got it: the words of its notice and a copy of the bytes they point at.
struct Frame {
    uint32_t fourcc = 0;
    uint32_t timestamp = 0;
    uint32_t length = 0;  // as the notice gives it
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
};

// Frames of each class, for a wait.
struct FrameCounts {
    size_t video = 0;
    size_t audio = 0;
    size_t metadata = 0;
};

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
    // Notices whose first word is code (0 lost, 1 socket data, 2 talk-back reply, or a FourCC).
    size_t Count(uint32_t code) {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(
            std::count_if(m_notices.begin(), m_notices.end(),
                          [&](const StreamFrameInfo& info) { return info.word[0] == code; }));
    }
    // The frames of one class (kClassVideo, kClassAudio, kClassMetadata), in arrival order.
    std::vector<Frame> Frames(int fourccClass) {
        std::lock_guard lock(m_mutex);
        return m_frames.at(static_cast<size_t>(fourccClass));
    }
    size_t FrameCount(int fourccClass) {
        std::lock_guard lock(m_mutex);
        return m_frames.at(static_cast<size_t>(fourccClass)).size();
    }

    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return testing_support::WaitUntil(done, limit);
    }
    // Until at least these many frames of each class have arrived.
    bool WaitForFrames(FrameCounts least,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return WaitUntil(
            [&] {
                return FrameCount(kClassVideo) >= least.video &&
                       FrameCount(kClassAudio) >= least.audio &&
                       FrameCount(kClassMetadata) >= least.metadata;
            },
            limit);
    }

private:
    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* host = static_cast<NoticeHost*>(user);
        const int fourccClass = ClassifyFourCC(info->word[0]);
        const std::vector<uint8_t>* buffer = fourccClass == kClassVideo      ? &host->m_video
                                             : fourccClass == kClassAudio    ? &host->m_audio
                                             : fourccClass == kClassMetadata ? &host->m_metadata
                                                                             : nullptr;
        std::lock_guard lock(host->m_mutex);
        host->m_notices.push_back(*info);
        if (buffer != nullptr) {
            // The library writes a frame into the buffer it was given: never more than that.
            EXPECT_LE(info->word[2], buffer->size()) << "a frame longer than its buffer";
            const size_t length = std::min<size_t>(info->word[2], buffer->size());
            host->m_frames[static_cast<size_t>(fourccClass)].push_back(
                {info->word[0], info->word[1], info->word[2], info->word[3],
                 std::vector<uint8_t>(buffer->begin(),
                                      buffer->begin() + static_cast<std::ptrdiff_t>(length))});
        }
    }

    std::vector<uint8_t> m_video = std::vector<uint8_t>(1 << 20);
    std::vector<uint8_t> m_audio = std::vector<uint8_t>(32000);
    std::vector<uint8_t> m_metadata = std::vector<uint8_t>(1 << 20);
    std::mutex m_mutex;
    std::vector<StreamFrameInfo> m_notices;
    std::array<std::vector<Frame>, kClassMetadata + 1> m_frames;  // by class; kClassNone unused
};

}  // namespace streaming::testing_host
