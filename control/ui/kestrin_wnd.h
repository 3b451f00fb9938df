#pragma once
// `CKestrin_Wnd`: the control's one child window and the owner of its live view. It plays a
// camera through the connection, the playback pipeline, the renderer and the sound player, and
// keeps the channel figures and events the overlay shows. Reports reach it on the streaming
// library's and the pipeline's threads: there it only stores, pushes and draws; anything that
// changes the live view (stopping it, the page's error event) is posted to the GUI thread with
// the live view's generation, and a post from an older live view is dropped.
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/core/avi_recorder.h"
#include "control/core/camera_owner.h"
#include "control/core/channel_table.h"
#include "control/core/cnet_camera.h"
#include "control/core/live_view_rules.h"
#include "control/core/media_pipeline.h"
#include "control/core/mixer_watch.h"
#include "control/core/pipeline_owner.h"
#include "control/core/recorder_owner.h"
#include "control/core/talk_back_switch.h"
#include "control/ui/editor_host.h"
#include "control/ui/render_s_ctrl.h"
#include "platform/qt/qt_dispatcher.h"

namespace control::ui {

// What the window tells the control that made it; always on the GUI thread.
class VideoWindowOwner {
public:
    virtual ~VideoWindowOwner() = default;
    // The page's error event; device 0 is the camera connection.
    virtual void OnErrorMessage(int device, uint32_t code, const std::string& text) = 0;
    virtual void ToggleFullScreen() {}
};

struct VideoWindowParts {
    std::function<std::unique_ptr<Cnet_camera>()> makeConnection;  // default: Cnet_parlow
    std::function<bool()> startCodecs;                             // default: CodecGlobalsInit
    MixerOpener openMixer = CMixerWatch::DefaultMixer();
    RenderSCtrlOptions render;
    CaptureOpener openCapture = AinputControl::DefaultDevice();
    CaptureTiming captureTiming;
    PipelineTiming pipelineTiming;
    // Shows the picture's context menu at a screen point; true when "Partial Zoom" was chosen.
    std::function<bool(QWidget* owner, QPoint screen, bool zoomChecked)> zoomMenu;
    // The folder dialog, opened on initial: the folder picked, nothing when cancelled.
    std::function<std::optional<std::string>(QWidget* owner, const std::string& initial)>
        chooseFolder;
    // The drive kind of a folder as the drive table gives it (2 removable, 3 fixed).
    std::function<uint32_t(const std::string& folder)> driveType;
    // Local time of snapshot names; default: the process's time-zone clock.
    std::function<platform::SYSTEMTIME()> localTime;
    RecorderLimits recorderLimits;
    // Finishes the files of the recordings this window ends, behind the page's calls; it
    // outlives the window. Default: AviRecorder::ProcessCloser().
    std::shared_ptr<media::RecordFileCloser> recordCloser;
    // Sees each picture as the renderer is given it, on the pipeline's video thread (tests).
    std::function<void(const media::PictureDesc&)> pictureTap;
    // When a picture that stopped coming is marked not live.
    LiveWatchTiming liveWatch;
};

class CKestrin_Wnd : public QWidget,
                     private CameraOwner,
                     private PipelineOwner,
                     private RecorderOwner {
public:
    static constexpr int kCommandLeaveZoom = 20000;
    static constexpr int kCommandPartialZoom = 20001;
    // Stand-in pictures: waiting for the camera, no live view.
    // SetUseAud's text for code 4: the speaker has no sound output to play into.
    static constexpr char kNoSoundOutput[] =
        "Device error: no sound output, the sound server cannot be reached";
    static constexpr int kImageConnecting = 0;
    static constexpr int kImageStopped = 3;
    // The error event of a recording or snapshot whose folder is missing and cannot be made;
    // its text says why.
    static constexpr int kDeviceRecordFolder = 3;
    static constexpr uint32_t kNoRecordFolder = 1;

    explicit CKestrin_Wnd(VideoWindowOwner* owner, QWidget* parent = nullptr,
                          VideoWindowParts parts = {});
    ~CKestrin_Wnd() override;
    CKestrin_Wnd(const CKestrin_Wnd&) = delete;
    CKestrin_Wnd& operator=(const CKestrin_Wnd&) = delete;

    // 1 when the connection was opened (it connects on its own threads), 0 otherwise.
    int Play(std::string_view host, uint32_t rtspPort, uint32_t webPort, std::string_view user,
             std::string_view password, std::string_view streamNames);
    void Stop();

    int GetOSD(int item) const { return m_overlay.Get(item); }
    void SetOSD(int item, int on);
    void OnCommand(int id);

    // The speaker flag the audio switches set: decoded sound is played only while it is on.
    void SetSpeakerOn(bool on) { m_speakerOn = on; }
    bool SpeakerOn() const { return m_speakerOn.load(); }
    void SetFullScreenEnabled(bool on) { m_fullScreenEnabled = on; }

    // The record folder: recordings go to its "AVI Files", snapshots to its "BMP Files", each
    // made (with the record folder) when missing. Empty without a Documents folder, and then
    // nothing is recorded or saved and the page hears why.
    std::string GetRecPath() const { return m_recFolder; }
    // Asks the user for a new record folder; a fixed drive's is kept for the next start too.
    std::string GetRecFolder();
    // 0 no recording, 1 video, 2 or more video and audio; only while a camera is connected.
    void SetRecPlan(int32_t plan);
    int32_t GetRecPlan();
    // Saves the picture on show; 1 when the file was written.
    int SetSnapShot(bool jpeg);
    // The page's speaker and microphone switches: 0 done, else the code the error event carries
    // (fired only when switching on). Mutes and mixer levels outlive Stop.
    int SetUseAud(int on);
    int SetUseMic(int on);
    void SetMute_SPK(int flag) { m_speakerMute = flag != 0; }
    void SetMute_MIC(int flag) { m_talkBack.SetMute(flag != 0); }
    int32_t GetMixer_SPK() { return m_mixer.GetSpeakerPercent(); }
    void SetMixer_SPK(int32_t percent) { m_mixer.SetSpeakerPercent(percent); }
    int32_t GetMixer_MIC() { return m_mixer.GetMicPercent(); }
    void SetMixer_MIC(int32_t percent) { m_mixer.SetMicPercent(percent); }
    const TalkBackSwitch& TalkBack() const { return m_talkBack; }

    bool Created() const { return m_created; }
    bool HasConnection() const { return m_connection != nullptr; }
    const CAMERA_SETTINGS& Settings() const { return m_settings; }
    const ChannelTable& Channels() const { return m_channels; }
    CRenderSCtrl* RenderChild() { return m_render.get(); }
    // The motion-detection and privacy-mask editors over the picture.
    CEditorHost& Editors();
    CRenderFacade* Facade() { return m_facade; }
    // Video frames of channel 0 handed to the pipeline and pictures handed to the renderer,
    // since the window was made: what a bench compares to find dropped pictures.
    uint64_t VideoFramesReceived() const { return m_videoFrames.load(); }
    uint64_t PicturesDrawn() const { return m_pictures.load(); }
    // Of those, the pictures that reached the screen.
    uint64_t PicturesShown() const { return m_render ? m_render->PicturesShown() : 0; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static uint8_t OnRenderNotify(void* context, const uintptr_t* info, const uintptr_t* args);

    // The connection's notices, on the streaming library's threads and the watchdog's. Only
    // channel 0 is shown.
    void OnFrame(uint32_t channel, const MediaFrame& frame) override;
    void OnConnectResult(uint32_t channel, const CameraStatusBlock& status) override;
    void OnReconnectResult(uint32_t channel, const CameraStatusBlock& status) override;
    void OnConnectError(uint32_t channel, uint32_t libraryCode, std::string_view text) override;
    void OnPictureSize(uint32_t channel, uint32_t size) override;
    void OnFrameRate(uint32_t channel, uint32_t framesPerSecond) override;
    void OnBitRate(uint32_t channel, uint32_t bitsPerSecond) override;
    void OnCodec(uint32_t channel, uint32_t fourcc) override;
    void OnMotion(uint32_t channel, uint32_t motion) override;
    void OnSensor(uint32_t mask, uint32_t state) override;
    void OnRelay(uint32_t mask, uint32_t state) override;
    void ApplyResult(const CameraStatusBlock& status);
    // The pipeline's questions and results, on its threads.
    bool ClockMode(uint32_t id) override;
    bool KeyFramesOnly(uint32_t id) override;
    bool DecodeOn(uint32_t id) override;
    double PlaySpeed(uint32_t id) override;
    uint32_t BusyLimit(uint32_t id) override;
    bool KeepDecoderOpen(uint32_t id) override;
    void OnAudio(uint32_t id, const media::PcmBlock& block, uint32_t fillPercent) override;
    void OnPicture(uint32_t id, const media::PictureDesc& picture, uint32_t fillPercent) override;
    // Runs task on the GUI thread unless the live view it belongs to has ended by then.
    void PostToLiveView(std::function<void()> task);
    void SetUpOutputs();
    void TearDownOutputs();
    void EndRecording();
    // The recorder's notices, on its writer thread.
    void OnRecordStarted(uint32_t id) override;
    void OnRecordFileDone(uint32_t, const std::string&) override {}
    void OnRecordProgress(uint32_t, uint64_t, uint32_t) override {}
    void OnRecordEnded(uint32_t id, uint64_t bytes, uint32_t percentage,
                       const std::string& folder) override;
    void EndTalkBack();
    void ReportSwitchError(int device, uint32_t code, const std::string& text);
    // name under the record folder, made when missing; nothing, with why in failure, when there
    // is no record folder or it cannot be made.
    std::optional<std::string> FilesFolder(const char* name, std::string& failure) const;

    VideoWindowOwner* const m_owner;
    VideoWindowParts m_parts;
    CAMERA_SETTINGS m_settings;
    ChannelTable m_channels;
    bool m_created = false;
    bool m_codecsStarted = false;
    std::unique_ptr<CRenderSCtrl> m_render;
    std::unique_ptr<CEditorHost> m_editors;  // after m_render: closed before it goes
    CMediaPipeline m_pipeline;
    CRenderFacade* m_facade = nullptr;
    std::unique_ptr<Cnet_camera> m_connection;
    CMixerWatch m_mixer;
    OverlayMask m_overlay;
    TalkBackSwitch m_talkBack;
    // Moves on once a live view's threads have all ended: posts made under an older value drop.
    std::atomic<uint64_t> m_generation{1};

    // Guards the recorder and the recording plan against the frame threads.
    std::mutex m_recordLock;
    std::unique_ptr<AviRecorder> m_recorder;
    int32_t m_recordPlan = 0;
    std::string m_recFolder;
    std::string m_recFolderProblem;  // why there is none, while m_recFolder is empty

    std::atomic<uint64_t> m_videoFrames{0};
    std::atomic<uint64_t> m_pictures{0};
    // A live view whose pictures stop is marked, not left to look live.
    LiveWatch m_liveWatch;
    QTimer m_liveTimer;
    void CheckLive();
    std::atomic<bool> m_speakerOn{false};
    std::atomic<bool> m_speakerMute{false};
    bool m_fullScreenEnabled = true;
    // Hands worker threads' notices to the GUI thread; last, so it closes first.
    platform::QtDispatcher m_gui;
};

}  // namespace control::ui
