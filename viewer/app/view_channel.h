#pragma once
// `CViewChannel`: one live camera in the main window. It owns the output manager (loudspeaker
// and video window at index 0), the stream pipeline, the record feeder and the connection, takes
// every frame and decoded picture, and switches speaker, microphone and recording.
//
// Use from the main window, all on the GUI thread:
//   auto channel = MakeViewChannel(env, {.prompt = &prompt, .dispatcher = &dispatcher});
//   channel->Init(&host, clientRect);   // host: the window's client widget, size, frame redraw
//   channel->SetWindowOrigin(x, y); channel->SetDisplayReady(5); channel->ShowVideo();
//   ... Connect / Disconnect / the switches (ViewChannelControl) ...
//   channel->SetDisplayReady(0); channel->Release(); channel.reset();
// Release disconnects and joins every thread the channel runs; the host is not called after it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QWidget>

#include "platform/ui/dispatcher.h"
#include "platform/ui/prompt.h"
#include "platform/ui/url_opener.h"
#include "platform/video/presenter.h"
#include "viewer/app/output_manager.h"
#include "viewer/core/avi_recorder.h"
#include "viewer/core/channel_rules.h"
#include "viewer/core/connection_manager.h"
#include "viewer/core/halvorin_window_controller.h"
#include "viewer/core/media_frame.h"
#include "viewer/core/stream_pipeline.h"
#include "viewer/core/system_env.h"
#include "viewer/core/wave_in.h"

namespace viewer {

class CMicCapture;

// The main window as its channel sees it; called on the GUI thread only.
class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    // The client area the picture is shown in.
    virtual QWidget* VideoParent() = 0;
    virtual platform::video::Rect ClientRect() = 0;
    // The first picture after a connect has arrived: repaint the skinned frame.
    virtual void RedrawFrame() = 0;
};

// The frame path's two sinks, behind seams so the channel's rules can be shown with fakes.
class ChannelPipeline : public FrameSink {
public:
    virtual int Start(uint32_t format) = 0;
    virtual void Stop() = 0;
    // Microphone audio for the camera's back channel.
    virtual int PushTalk(const MediaFrame& frame) = 0;
};

class ChannelRecorder : public FrameSink {
public:
    virtual int Start() = 0;
    virtual void Stop() = 0;
    virtual void SetFolder(const std::string& path) = 0;
    virtual void SetSources(bool manual, bool event1, bool event2) = 0;
    // The recorder's state for a source: mask of sources on, or -1 (unchanged, not running).
    virtual int SwitchSource(int source, bool on) = 0;
};

struct ViewChannelParts {
    platform::Prompt* prompt = nullptr;          // required: start-up errors of the outputs
    platform::Dispatcher* dispatcher = nullptr;  // required: runs tasks on the GUI thread
    AudioOutputFactory audio;                    // empty: the loudspeaker on the sound server
    DeviceFactory devices;                       // empty: the renderer's own device
    // Draw into this presenter instead of a child of the host's widget (tests, benches).
    platform::video::Presenter* presenter = nullptr;
    RtspSocketFactory sockets = &MakeMirrasolSocket;
    WatchdogTiming watchdog;
    CaptureOpener microphone;  // empty: the sound server's default source
    std::function<std::unique_ptr<ChannelPipeline>(StreamPipelineOwner&)> pipeline;
    std::function<std::unique_ptr<ChannelRecorder>()> recorder;
    // The default recorder's options (its split size, its file maker for tests); the channel
    // sets where its failures go.
    RecorderOptions recording;
    // Record/ and Snapshot/ go under it; empty: "halvorin" in the user's data folder.
    std::string baseFolder;
    platform::UrlOpener* urlOpener = nullptr;  // null: xdg-open, started without a shell
    std::function<uint64_t()> wallClockMs;     // empty: the system clock (ms since the epoch)
};

// The channel's folder name ("Record", "Snapshot") under baseFolder, as ChannelParts takes it.
std::string ChannelFolder(const std::string& baseFolder, const char* name);

class CViewChannel final : public ViewChannelControl,
                           public ConnectionOwner,
                           public StreamPipelineOwner {
public:
    static constexpr size_t kTalkPayloadBytes = 1048576;
    static constexpr int kMaxVideoWidth = 2048;
    static constexpr int kMaxVideoHeight = 1536;
    // SetMic's answer when the microphone cannot be opened (talk-back is switched off again).
    static constexpr int kMicUnavailable = 5;
    // SetSpeaker's answer when the loudspeaker could not be opened (no sound output).
    static constexpr int kSpeakerUnavailable = kSpeakerNoOutput;
    // Over the picture (top right) while no frame arrives, until the next picture.
    static constexpr char kNotLiveReconnecting[] = "Not live: reconnecting...";
    static constexpr char kNotLiveDisconnected[] = "Not live: disconnected";

    CViewChannel(CSystemEnv* environment, ViewChannelParts parts);
    ~CViewChannel() override;
    CViewChannel(const CViewChannel&) = delete;
    CViewChannel& operator=(const CViewChannel&) = delete;

    // Once, after the window exists: outputs, codecs, pipeline, feeder, connection, microphone.
    int Init(ChannelHost* host, platform::video::Rect client);

    // ViewChannelControl, GUI thread.
    int Connect(_CHANNEL_INFO* block) override;
    int Disconnect() override;
    int HasAudio() override;
    int SetSpeaker(int on) override;
    int SetMic(int on) override;
    void SetRecord(int on) override;
    bool Recording() const override { return m_sources[0].load() != 0; }
    void TakeSnapshot() override;
    int OpenWebPage(const std::string& host) override;
    void ToggleStatistics() override;
    void SetDisplayReady(int mode) override;
    void SetWindowOrigin(int x, int y) override;
    void ShowVideo() override;
    void ShowVideoIfReady() override;
    void OnResize(int sizeType, const PictureRect* rect) override;
    int Release() override;

    // -1 before Init; else 0 and the picture's rectangle in the client area.
    int GetLetterbox(PictureRect* out);
    std::string FormatEventCaption() const;

    // ConnectionOwner: the library's threads. Each frame becomes a MediaFrame here, the form
    // the pipeline and the recorder take.
    void OnAudioFrame(const uint8_t* frame, int bytes) override;
    void OnVideoFrame(const uint8_t* frame, int bytes) override;
    void OnConnectionState() override;
    void OnFramesStopped(bool reconnecting) override;
    // StreamPipelineOwner: the pipeline's threads.
    void OnDecodedAudio(const AudioBlock& block) override;
    void OnPicture(const PictureBlock& picture) override;
    void TwoWaySend(const uint8_t* data, size_t bytes) override;
    // The microphone's buffers, on the capture thread.
    static void OnMicData(void* channel, const uint8_t* data, uint32_t bytes);

    // For the main window and tests.
    COutputManager* Outputs() const { return m_outputs.get(); }
    bool Connected() const { return m_connected.load() != 0; }
    bool SpeakerOn() const { return m_speakerOn.load() != 0; }
    uint32_t PicturesShown() const { return m_picturesShown.load(); }
    // False while the picture shown is marked as not live.
    bool PictureLive() const { return m_notLive.load() == 0; }
    std::string RecordFolder() const;
    std::string SnapshotFolder() const;

private:
    void AudioBody(const MediaFrame& frame);
    void VideoBody(MediaFrame frame);
    void RecordStateUpdate();
    bool AnySourceOn() const;
    void ApplyFirstPicture(uint32_t width, uint32_t height);
    // The folder, or nothing when it cannot be made (the user is told).
    std::optional<std::string> PrepareFolder(const char* name, const char* trace, const char* what);
    // A full disk ended a recording: the user hears of it in a box.
    void OnRecordWriteFailed(int error);
    // A recording file could not be made in folder: the user hears of it, recording goes off.
    void OnRecordFailed(const std::string& folder, int error);
    // The recording's folder went away under it: recording goes off and the user hears of it.
    void OnRecordFolderLost(const std::string& folder);
    // From a recorder's thread: recording goes off and the user reads text, on the GUI thread.
    void StopRecordingAndTell(std::string text);
    uint64_t NowMs() const;
    void StopMic();

    CSystemEnv* m_environment;
    ViewChannelParts m_parts;
    std::unique_ptr<COutputManager> m_outputs;
    std::atomic<uint32_t> m_initialised{0};
    std::atomic<uint32_t> m_displayReady{0};
    std::atomic<uint32_t> m_picturesShown{0};
    std::atomic<uint32_t> m_statisticsOn{0};
    std::atomic<uint32_t> m_speakerOn{1};
    std::atomic<uint32_t> m_pictureSizePending{0};
    std::atomic<uint32_t> m_notLive{0};
    ChannelHost* m_host = nullptr;
    std::atomic<uint32_t> m_pictureWidth{0};
    std::atomic<uint32_t> m_pictureHeight{0};
    uint32_t m_talkRate = 8000;
    uint32_t m_talkFourcc = 0;
    uint32_t m_talkBits = 0;
    uint32_t m_format = 0;
    std::unique_ptr<ChannelPipeline> m_pipeline;
    std::unique_ptr<ChannelRecorder> m_feeder;
    std::unique_ptr<CConnectionManager> m_manager;
    std::unique_ptr<CMicCapture> m_mic;
    bool m_codecsStarted = false;
    _CHANNEL_INFO m_block{};
    std::atomic<uint32_t> m_connected{0};
    std::atomic<uint32_t> m_requestOn{0};  // the last request sent to the client
    std::atomic<uint32_t> m_statisticsRestart{0};
    bool m_released = false;
    std::atomic<uint32_t> m_recordState{0};
    std::atomic<uint32_t> m_recordFailed{0};  // told once for each switch-on
    std::atomic<uint32_t> m_sources[3] = {};
    std::atomic<uint32_t> m_sourceParameters[3] = {};
    std::atomic<uint32_t> m_relay{0};
    mutable std::mutex m_folderMutex;
    std::string m_recordFolder;
    std::string m_snapshotFolder;
    StreamStatistics m_statistics;   // video body only
    RecordTimeSpacer m_recordTimes;  // video body only
    // Tasks posted to the GUI thread act only while this lives and the channel is not released.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The channel as the main window builds it.
std::unique_ptr<CViewChannel> MakeViewChannel(CSystemEnv* environment, ViewChannelParts parts);

}  // namespace viewer
