#pragma once
// One live stream of one camera over one CSocketRtsp: its frame buffers, the asynchronous
// connect and its result, the camera's event push (first channel), frames stamped on their way
// to the connection, and the talk-back state. Connect, close and the talk-back calls take the
// channel's lock; Result and Play run on the library's connect thread without it (a close
// cancels and waits for that thread), and no library callback ever takes it. A host given by
// name is looked up on the channel's own lookup thread, which then starts the library's connect
// or reports the failure to the sink; a close waits for that thread before anything else.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/core/camera_events.h"
#include "control/core/camera_frame_path.h"
#include "control/core/camera_link.h"
#include "control/core/camera_services.h"
#include "control/core/camera_settings.h"
#include "control/core/channel_sink.h"
#include "control/core/talkback_state.h"
#include "platform/thread/worker_thread.h"
#include "tolvane.h"

namespace control {

inline constexpr size_t kAudioBufferBytes = 32'048;
inline constexpr size_t kVideoBufferBytes = 0x100030;
inline constexpr size_t kMetadataBufferBytes = 51'200;
inline constexpr size_t kPushBufferBytes = 131'072;
inline constexpr size_t kLibraryErrorChars = 256;

static_assert(TwoWayFormat{}.fourcc == kFourCcG711);

enum class ConnectStart {
    kStarted,       // or the host's lookup started: a failure comes later to the sink
    kFailed,        // no stream path, or the library refused at once
    kRefusedInput,  // a line break in the user, password or stream path
};

class CCameraChannel {
public:
    CCameraChannel(ChannelSink& sink, int index, const CameraServices& services);
    ~CCameraChannel();
    CCameraChannel(const CCameraChannel&) = delete;
    CCameraChannel& operator=(const CCameraChannel&) = delete;

    void Prepare();
    // connectResult is copied into the connect record; its token is this channel.
    ConnectStart Connect(const CAMERA_SETTINGS& settings, const cb_struct& connectResult);
    // Connect thread only.
    int Result(bool ok);
    int Play();
    void Close();
    void Free();

    // A close has begun since the last connect: its result must not be acted on.
    bool Cancelled() const { return m_cancelled.load(); }
    bool Connected() const { return m_connected.load(); }
    int Index() const { return m_index; }
    // After a failed Result.
    unsigned long LibraryErrorCode() const { return m_errorCode; }
    const char* LibraryErrorText() const { return m_errorText; }

    void SetTwoWay(bool on);
    int TwoWayState();
    const TwoWayFormat* GetTwoWayFormat();
    // One encoded talk-back frame's payload.
    int SendTwoWay(std::span<const uint8_t> payload);

private:
    // What the library's connect needs besides the camera's address.
    struct PendingConnect {
        std::string host;
        CON_OBJ con{};  // without its host
        uint32_t transport = 0;
        std::string path;
        cb_struct connectResult{};
        uint32_t webPort = 0;
    };

    // Starts the library's connect to a dotted address; false when the library refused.
    bool StartLocked(const PendingConnect& pending, const std::string& address);
    void LookUpAndStart(const PendingConnect& pending, const std::atomic<bool>& stop);
    std::optional<std::string> Resolve(const std::string& host) const;
    // Ends the lookup thread; with m_starterMutex held and m_mutex not.
    void StopLookup();
    void OnStream(const StreamFrameInfo& info);
    void OnPush(const StreamFrameInfo& info);
    static void StreamCallback(void* user, StreamFrameInfo* info, StreamFrameArgs* args);
    static void PushCallback(void* user, StreamFrameInfo* info, StreamFrameArgs* args);
    void CloseLocked();
    void StartEventPush();

    ChannelSink& m_sink;
    const int m_index;
    CameraServices m_services;
    std::mutex m_starterMutex;  // taken before m_mutex; never by the lookup thread
    platform::WorkerThread m_lookup;
    std::mutex m_mutex;

    std::unique_ptr<CSocketRtsp> m_rtsp;
    std::unique_ptr<CSocketHttp> m_http;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_cancelled{false};
    ASYNC_CON_OBJ m_async{};
    CON_OBJ m_connection{};  // the last connect's, at the camera's web port

    std::vector<uint8_t> m_audio;
    std::vector<uint8_t> m_video;
    std::vector<uint8_t> m_metadata;
    std::vector<char> m_push;
    CameraFramePath m_frames;

    // Push thread only.
    CameraEvents m_events;
    uint32_t m_motionNotice = 0;
    uint32_t m_sensorNotice[2] = {1, 0};
    uint32_t m_relayNotice[2] = {1, 0};

    std::mutex m_talkMutex;  // never held across a library call
    TalkbackFlags m_talk;
    TwoWayFormat m_format;

    unsigned long m_errorCode = 0;
    char m_errorText[kLibraryErrorChars] = {};
};

}  // namespace control
