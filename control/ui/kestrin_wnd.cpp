/*
 * Runs one camera's live view inside a widget. Play builds the settings, starts the decode
 * pipeline and opens a connection; Stop and the destructor undo them. Frames reach OnFrame, which
 * feeds the pipeline and, under m_recordLock, any active recorder. The pipeline calls back OnAudio
 * and OnPicture, which hand sound and pictures to the render facade. Connection results and errors
 * reach the page through PostToLiveView, which drops tasks from an older generation; Stop and a
 * failed Play both bump m_generation. A timer compares picture counts to mark the view not live,
 * and notices from the render child drive the zoom menu and full screen.
 */
#include "control/ui/kestrin_wnd.h"

#include <QMenu>
#include <QResizeEvent>
#include <algorithm>
#include <cstring>

#include "control/core/camera_settings.h"
#include "control/core/cnet_parlow.h"
#include "control/core/codec_globals.h"
#include "control/core/record_folder.h"
#include "media/pcm_block.h"
#include "platform/time/clock.h"
#include "platform/trace/notepad_trace.h"

namespace control::ui {

namespace {

constexpr uint32_t kRenderNotifyId = 1;

// This returns true only when the Partial Zoom item itself is chosen; a dismissal gives false.
bool ExecZoomMenu(QWidget* owner, QPoint screen, bool checked) {
    QMenu menu(owner);
    QAction* zoom = menu.addAction(QStringLiteral("Partial Zoom"));
    zoom->setCheckable(true);
    zoom->setChecked(checked);
    return menu.exec(screen) == zoom;
}

// Each unset hook gets the default part, so a caller may supply any subset of them.
VideoWindowParts WithDefaults(VideoWindowParts parts) {
    if (!parts.makeConnection) {
        parts.makeConnection = [] { return std::make_unique<Cnet_parlow>(); };
    }
    if (!parts.startCodecs) {
        parts.startCodecs = &CodecGlobalsInit;
    }
    if (!parts.zoomMenu) {
        parts.zoomMenu = &ExecZoomMenu;
    }
    if (!parts.recordCloser) {
        parts.recordCloser = AviRecorder::ProcessCloser();
    }
    return parts;
}

}  // namespace

// Members are initialised in declaration order, so the pipeline, mixer and talk-back, which read
// m_parts, depend on m_parts being declared before them.
CKestrin_Wnd::CKestrin_Wnd(VideoWindowOwner* owner, QWidget* parent, VideoWindowParts parts)
    : QWidget(parent),
      m_owner(owner),
      m_parts(WithDefaults(std::move(parts))),
      m_pipeline(m_parts.pipelineTiming),
      m_mixer(m_parts.openMixer),
      m_talkBack(m_parts.openCapture, m_parts.captureTiming) {
    setObjectName("CKestrin_Wnd");
    m_liveWatch = LiveWatch(m_parts.liveWatch);
    connect(&m_liveTimer, &QTimer::timeout, this, [this] { CheckLive(); });
    SetUpOutputs();
    m_recFolder = InitialRecordFolder(&m_recFolderProblem);
    if (!m_recFolder.empty()) {
        // What a killed or crashed run left is finished now, beside the page, not when the
        // next recording starts.
        m_parts.recordCloser->Then([folder = RecordSubfolder(m_recFolder, kRecordingsFolderName)] {
            if (!folder.empty()) {
                AviRecorder::RecoverUnfinished(folder);
            }
        });
    }
}

CKestrin_Wnd::~CKestrin_Wnd() {
    // m_created is cleared first so that resizeEvent leaves the render child alone. The editors
    // are destroyed before the render child, because they hold its raw pointer.
    m_created = false;
    m_editors.reset();
    TearDownOutputs();
}

void CKestrin_Wnd::SetUpOutputs() {
    // TearDownOutputs copes when nothing has started: m_codecsStarted is still false, so
    // CodecGlobalsExit is skipped.
    if (!m_parts.startCodecs()) {
        // A window without outputs: nothing is ever drawn, but the window itself works.
        TearDownOutputs();
        return;
    }
    m_codecsStarted = true;
    m_mixer.Init(0);
    m_render = std::make_unique<CRenderSCtrl>(this, m_parts.render);
    m_facade = m_render->GetFacade();
    // Render notices are registered only when there is a facade, so zoom and double-click need
    // one.
    if (m_facade != nullptr) {
        m_render->SetOwner(kRenderNotifyId, this, &CKestrin_Wnd::OnRenderNotify);
    }
    m_render->setGeometry(0, 0, width(), height());
    m_render->show();
    // m_created is set last, so resizeEvent moves the render child only after setup is complete.
    m_created = true;
}

void CKestrin_Wnd::TearDownOutputs() {
    // Order matters here: the talk-back ends while the connection still exists, recording stops
    // before the pipeline, and the codec globals go after the render child.
    EndTalkBack();
    if (m_connection) {
        m_connection->Close();
        m_connection.reset();
    }
    EndRecording();
    m_pipeline.Stop();
    m_facade = nullptr;
    m_render.reset();
    if (m_codecsStarted) {
        CodecGlobalsExit();
        m_codecsStarted = false;
    }
    m_mixer.Release();
}

int CKestrin_Wnd::Play(std::string_view host, uint32_t rtspPort, uint32_t webPort,
                       std::string_view user, std::string_view password,
                       std::string_view streamNames) {
    // Stopping first means a second Play replaces the running view.
    Stop();
    const std::optional<CAMERA_SETTINGS> settings =
        LiveViewSettings({host, rtspPort, webPort, user, password, streamNames});
    // Without a stream path for its one channel the connection could never start.
    if (!settings || !StreamPathAt(settings->streamNames, 0)) {
        return 0;
    }
    m_settings = *settings;
    m_channels.SizeTo(m_settings.channelCount);

    if (m_pipeline.Start(0) != 0) {
        const std::wstring name = QString::fromStdString(m_settings.name).toStdWString();
        m_pipeline.SetOwner(this, name.c_str());
    }
    m_connection = m_parts.makeConnection();
    if (m_connection) {
        // The owner first: the connect result may come back before Open has returned.
        m_connection->SetOwner(this);
        // A result of 0 from Open discards the connection, and the code below then undoes the
        // pipeline.
        if (m_connection->Open(m_settings) == 0) {
            m_connection->Close();
            m_connection.reset();
        }
    }
    if (!m_connection) {
        m_pipeline.Stop();
        // Nothing of this attempt may act later.
        ++m_generation;
        return 0;
    }
    if (m_facade != nullptr) {
        m_facade->ShowImage(kImageConnecting);
    }
    // The watch starts from the current picture count and time. The period is at least 1 ms,
    // because a 0 interval QTimer fires at every event-loop pass.
    m_liveWatch.Start(m_pictures.load(), platform::SteadyClock::Instance().NowMs());
    m_liveTimer.start(std::max(m_liveWatch.Timing().checkEveryMs, 1));
    return 1;
}

void CKestrin_Wnd::CheckLive() {
    // Tick decides that the view is no longer live; marking it also needs a facade.
    if (m_liveWatch.Tick(m_pictures.load(), platform::SteadyClock::Instance().NowMs()) &&
        m_facade != nullptr) {
        platform::NotepadTrace("no picture for %d ms: marked not live\r\n",
                               m_liveWatch.Timing().notLiveAfterMs);
        m_facade->MarkLivePicture(NotLiveLine());
    }
}

CEditorHost& CKestrin_Wnd::Editors() {
    if (!m_editors) {
        // The render child current at first use is bound here. If the outputs failed it is null,
        // and Place then uses the whole window.
        m_editors = std::make_unique<CEditorHost>(this, m_render.get());
    }
    return *m_editors;
}

void CKestrin_Wnd::Stop() {
    m_liveTimer.stop();
    if (m_editors) {
        // The editors close on every Stop, including the one at the start of Play.
        m_editors->CloseAll();
    }
    // Whatever the connection's state: a stopped live view never plays sound, and the next one
    // starts silent.
    if (m_speakerOn.exchange(false) && m_facade != nullptr &&
        m_overlay.Shown(OverlayMask::kAudioIcon)) {
        m_facade->ShowAudioIcon(0);
    }
    // Before the connection closes, whatever its state: capture ends and the back channel is
    // switched off while there still is one.
    EndTalkBack();
    if (m_connection) {
        // Returns once the library's threads and the watchdog have ended.
        m_connection->Close();
        m_connection.reset();
    }
    m_pipeline.Stop();
    // No report or frame of this live view can arrive any more.
    ++m_generation;
    if (m_facade != nullptr) {
        m_facade->FlushAudio();
    }
    // The settings and channels are cleared only after the connection is closed.
    m_settings = CAMERA_SETTINGS{};
    m_channels.Reset();
    if (m_facade != nullptr) {
        m_facade->ShowImage(kImageStopped);
    }
    EndRecording();
}

void CKestrin_Wnd::EndTalkBack() {
    // The mic state is read before End so the icon is cleared only if the mic was on.
    const bool wasOn = m_talkBack.MicOn();
    m_talkBack.End(m_connection.get());
    if (wasOn && m_facade != nullptr && m_overlay.Shown(OverlayMask::kMicIcon)) {
        m_facade->ShowMicIcon(0);
    }
}

void CKestrin_Wnd::ReportSwitchError(int device, uint32_t code, const std::string& text) {
    if (m_owner != nullptr) {
        m_owner->OnErrorMessage(device, code, text);
    }
}

int CKestrin_Wnd::SetUseAud(int on) {
    constexpr int kSpeaker = 1;
    // Errors are reported only when switching on; switching off fails quietly but still returns
    // the code. For example, SetUseAud(0) while not connected returns 1 with no message.
    auto fail = [&](uint32_t code, const char* text) {
        if (on != 0) {
            ReportSwitchError(kSpeaker, code, text);
        }
        return static_cast<int>(code);
    };
    if (!m_connection || !m_channels.Active()) {
        return fail(1, "Not connected");
    }
    if (m_facade == nullptr) {
        return fail(2, "No audio data");
    }
    if (!m_facade->HasSoundPlayer()) {
        // The player is missing only when it could not be opened on the sound server.
        return fail(4, kNoSoundOutput);
    }
    // A request for the current state succeeds with no icon change.
    if (m_speakerOn.load() == (on != 0)) {
        return 0;
    }
    m_speakerOn = on != 0;
    if (m_overlay.Shown(OverlayMask::kAudioIcon)) {
        m_facade->ShowAudioIcon(on != 0 ? 1 : 0);
    }
    return 0;
}

int CKestrin_Wnd::SetUseMic(int on) {
    const bool wasOn = m_talkBack.MicOn();
    // The connection is passed only while a channel is active; otherwise the talk-back sees null.
    Cnet_camera* connection = m_channels.Active() ? m_connection.get() : nullptr;
    const int result = m_talkBack.SetUseMic(
        on, connection, m_settings, [this](int device, uint32_t code, const std::string& text) {
            ReportSwitchError(device, code, text);
        });
    // The icon changes only after success and an actual change of mic state.
    if (result == 0 && wasOn != m_talkBack.MicOn() && m_facade != nullptr &&
        m_overlay.Shown(OverlayMask::kMicIcon)) {
        m_facade->ShowMicIcon(m_talkBack.MicOn() ? 1 : 0);
    }
    return result;
}

void CKestrin_Wnd::EndRecording() {
    // The recorder is taken under the lock and stopped outside it. OnFrame takes the same lock, so
    // it sees either the live recorder or none, and it never waits on Stop.
    std::unique_ptr<AviRecorder> recorder;
    {
        std::lock_guard lock(m_recordLock);
        m_recordPlan = 0;
        recorder = std::move(m_recorder);
    }
    if (recorder) {
        recorder->Stop();
    }
}

void CKestrin_Wnd::SetOSD(int item, int on) {
    const OverlayMask::IconsOff off = m_overlay.Set(item, on);
    if (m_facade == nullptr) {
        return;
    }
    if (off.audio) {
        m_facade->ShowAudioIcon(0);
    }
    if (off.mic) {
        m_facade->ShowMicIcon(0);
    }
}

void CKestrin_Wnd::OnCommand(int id) {
    if (m_facade == nullptr) {
        return;
    }
    if (id == kCommandLeaveZoom) {
        // The view mode is changed only when it is not already 0.
        if (m_facade->GetViewMode() != 0) {
            m_facade->SetViewMode(0);
        }
    } else if (id == kCommandPartialZoom) {
        // The mode toggles between 1 and 0; any other mode becomes 1.
        m_facade->SetViewMode(m_facade->GetViewMode() == 1 ? 0 : 1);
    }
}

void CKestrin_Wnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Zero-width sizes are ignored and the render child keeps its last geometry.
    if (m_created && m_render && event->size().width() > 0) {
        m_render->setGeometry(0, 0, event->size().width(), event->size().height());
    }
    if (m_editors) {
        // The editors follow the render child after it has moved.
        m_editors->Place();
    }
}

void CKestrin_Wnd::PostToLiveView(std::function<void()> task) {
    // For example, a task posted at generation 5 is skipped if Stop bumps the generation to 6
    // before the task runs.
    const uint64_t generation = m_generation.load();
    m_gui.Post([this, generation, task = std::move(task)] {
        if (m_generation.load() == generation) {
            task();
        }
    });
}

void CKestrin_Wnd::OnFrame(uint32_t channel, const MediaFrame& frame) {
    // Only channel 0 is shown or recorded.
    if (channel != 0) {
        return;
    }
    if (frame.IsAudio()) {
        m_pipeline.PushAudio(frame);
    } else {
        m_videoFrames.fetch_add(1, std::memory_order_relaxed);
        m_pipeline.PushVideo(frame);
    }
    // The plan bits are 1 for audio and 2 for video. A frame is recorded only if the channel's
    // plan has its bit; a plan of 2 records video only.
    const uint32_t planBit = frame.IsAudio() ? 1u : 2u;
    std::lock_guard lock(m_recordLock);
    ChannelRecord* record = m_channels.Record(0);
    if (m_recordPlan != 0 && m_recorder && record != nullptr &&
        (record->recordPlan.load() & planBit) != 0) {
        m_recorder->RecordFrame(frame);
        record->recordedMedia |= planBit;
    }
}

void CKestrin_Wnd::OnConnectResult(uint32_t, const CameraStatusBlock& status) {
    ApplyResult(status);
}

void CKestrin_Wnd::OnReconnectResult(uint32_t, const CameraStatusBlock& status) {
    ApplyResult(status);
}

void CKestrin_Wnd::ApplyResult(const CameraStatusBlock& status) {
    // A connect or reconnect that left no channel connected ends the live view. Posted after
    // any error text of the same attempt, so the page hears why before it stops.
    if (m_channels.ApplyStatus(status) && m_settings.enabled != 0 && !m_channels.Active()) {
        PostToLiveView([this] { Stop(); });
    }
}

void CKestrin_Wnd::OnConnectError(uint32_t, uint32_t libraryCode, std::string_view text) {
    // The text lives only as long as this call.
    PostToLiveView([this, libraryCode, copy = std::string(text)] {
        // The owner hears device 0 and the library's own error code.
        if (m_owner != nullptr) {
            m_owner->OnErrorMessage(0, libraryCode, copy);
        }
    });
}

void CKestrin_Wnd::OnPictureSize(uint32_t channel, uint32_t size) {
    // Each figure is stored per channel and read back by Figures when a picture is drawn.
    m_channels.SetFigure(kStatusPictureSize, channel, size);
}

void CKestrin_Wnd::OnFrameRate(uint32_t channel, uint32_t framesPerSecond) {
    m_channels.SetFigure(kStatusFrameRate, channel, framesPerSecond);
}

void CKestrin_Wnd::OnBitRate(uint32_t channel, uint32_t bitsPerSecond) {
    m_channels.SetFigure(kStatusBitRate, channel, bitsPerSecond);
}

void CKestrin_Wnd::OnCodec(uint32_t channel, uint32_t fourcc) {
    m_channels.SetFigure(kStatusFourCC, channel, fourcc);
}

void CKestrin_Wnd::OnMotion(uint32_t channel, uint32_t motion) {
    m_channels.SetFigure(kStatusMotion, channel, motion);
}

void CKestrin_Wnd::OnSensor(uint32_t mask, uint32_t state) {
    m_channels.ApplyInput(kStatusSensor, mask, state);
}

void CKestrin_Wnd::OnRelay(uint32_t mask, uint32_t state) {
    m_channels.ApplyInput(kStatusRelay, mask, state);
}

bool CKestrin_Wnd::ClockMode(uint32_t) {
    // These pipeline answers are the same fixed values for every id.
    return kWindowPipelineAnswers.clockMode;
}

bool CKestrin_Wnd::KeyFramesOnly(uint32_t) {
    return kWindowPipelineAnswers.keyFramesOnly;
}

bool CKestrin_Wnd::DecodeOn(uint32_t) {
    return kWindowPipelineAnswers.decodeOn;
}

double CKestrin_Wnd::PlaySpeed(uint32_t) {
    return kWindowPipelineAnswers.speed;
}

uint32_t CKestrin_Wnd::BusyLimit(uint32_t) {
    return kWindowPipelineAnswers.busyLimit;
}

bool CKestrin_Wnd::KeepDecoderOpen(uint32_t) {
    return kWindowPipelineAnswers.keepDecoderOpen;
}

// The live view's pipeline is started with id 0.
void CKestrin_Wnd::OnAudio(uint32_t id, const media::PcmBlock& block, uint32_t) {
    // Sound reaches the facade only while the speaker is on and not muted.
    if (id == 0 && m_facade != nullptr && m_speakerOn.load() && !m_speakerMute.load()) {
        m_facade->PushAudio(block);
    }
}

void CKestrin_Wnd::OnPicture(uint32_t id, const media::PictureDesc& picture, uint32_t) {
    if (id != 0 || m_facade == nullptr) {
        return;
    }
    // One record per picture on the video thread: the audio thread never shares it.
    FrameDrawRecord record;
    record.picture = &picture;
    const ChannelFigures channel = m_channels.Figures(0);
    record.lines[2] = EventLine(m_overlay, channel);
    record.lines[3] = StreamLine(m_overlay, channel);
    if (m_parts.pictureTap) {
        // The tap sees each picture before the facade draws it.
        m_parts.pictureTap(picture);
    }
    m_facade->DrawFrame(record);
    // CheckLive watches this count; a count that stops growing leads to the not-live mark.
    m_pictures.fetch_add(1, std::memory_order_relaxed);
}

uint8_t CKestrin_Wnd::OnRenderNotify(void* context, const uintptr_t* info, const uintptr_t* args) {
    // The function returns 1 on every path. Notices without a context, without info, or with
    // another id are ignored.
    if (context == nullptr || info == nullptr || info[0] != kRenderNotifyId) {
        return 1;
    }
    auto* window = static_cast<CKestrin_Wnd*>(context);
    if (info[1] == kNoticeRightUp) {
        QPoint at;
        // args[0] holds the address of two int32 values, x then y. Without it, the menu opens at
        // (0,0).
        if (args != nullptr && args[0] != 0) {
            const auto* point = reinterpret_cast<const int32_t*>(args[0]);
            at = QPoint(point[0], point[1]);
        }
        const bool checked = window->m_facade != nullptr && window->m_facade->GetViewMode() == 1;
        // The menu runs modally inside this notify call, and only a chosen Partial Zoom toggles
        // the mode.
        if (window->m_parts.zoomMenu(window, at, checked)) {
            window->OnCommand(kCommandPartialZoom);
        }
    } else if (info[1] == kNoticeDoubleClick) {
        // Full screen toggles only when it is enabled and there is an owner.
        if (window->m_fullScreenEnabled && window->m_owner != nullptr) {
            window->m_owner->ToggleFullScreen();
        }
    }
    return 1;
}

}  // namespace control::ui
