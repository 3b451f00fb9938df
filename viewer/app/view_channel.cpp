/*
 * Ties a connection manager, a stream pipeline, a recorder, a microphone capture and an output
 * manager into one channel drawing to output 0. Init builds each part once, and Release stops and
 * drops them in a fixed order. Raw frame records enter through OnAudioFrame and OnVideoFrame and
 * go to the pipeline and, while a source is on, the recorder. Decoded output comes back through
 * OnPicture and OnDecodedAudio. Cross-thread flags are atomics, folder names sit under
 * m_folderMutex, and GUI work is posted through the dispatcher, guarded by m_alive.
 */
#include "viewer/app/view_channel.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/storage/file_system.h"
#include "platform/storage/stored_file.h"
#include "platform/trace/notepad_trace.h"
#include "viewer/core/audio_player.h"
#include "viewer/core/frame_record.h"
#include "viewer/core/media_codecs.h"
#include "viewer/core/mic_capture.h"
#include "viewer/core/record_feeder.h"

namespace viewer {
namespace {

using platform::video::Rect;

// The output slot and text-line numbers used with the output manager; the two picture indexes are
// passed to ShowImage.
constexpr int kOutput = 0;
constexpr int kTextConnection = 1;
constexpr int kTextEvent = 2;
constexpr int kTextStatistics = 3;
constexpr int kPictureLive = 0;
constexpr int kPictureIdle = 2;

class PipelineAdapter final : public ChannelPipeline {
public:
    explicit PipelineAdapter(StreamPipelineOwner& owner) : m_pipeline(owner) {}
    // The pipeline is created anew on each Start and destroyed on Stop.
    int Start(uint32_t format) override {
        m_pipeline.Create();
        return m_pipeline.Start(format);
    }
    void Stop() override { m_pipeline.Destroy(); }
    int PushAudio(const MediaFrame& frame) override { return m_pipeline.PushAudio(frame); }
    int PushVideo(const MediaFrame& frame) override { return m_pipeline.PushVideo(frame); }
    int PushTalk(const MediaFrame& frame) override { return m_pipeline.PushTalk(frame); }

private:
    CStreamPipeline m_pipeline;
};

class RecorderAdapter final : public ChannelRecorder {
public:
    explicit RecorderAdapter(RecorderOptions options) : m_feeder(std::move(options)) {}
    int Start() override { return m_feeder.Start(); }
    void Stop() override { m_feeder.Stop(); }
    void SetFolder(const std::string& path) override { m_feeder.SetFolder(path); }
    void SetSources(bool manual, bool event1, bool event2) override {
        m_feeder.SetSources(manual, event1, event2);
    }
    int SwitchSource(int source, bool on) override { return m_feeder.SwitchSource(source, on); }
    int PushAudio(const MediaFrame& frame) override { return m_feeder.PushAudio(frame); }
    int PushVideo(const MediaFrame& frame) override { return m_feeder.PushVideo(frame); }

private:
    CRecordFeeder m_feeder;
};

// The loudspeaker behind the output manager's audio seam.
class SpeakerOutput final : public AudioOutput {
public:
    explicit SpeakerOutput(platform::Prompt& prompt) : m_player(prompt) {}
    // The parent widget is unused. The format is kept so that Push can stamp each block with it.
    int Open(QWidget*, int sampleRate, int bitsPerSample, int chunkBytes) override {
        m_config.sampleRate = static_cast<uint32_t>(sampleRate);
        m_config.bits = static_cast<uint32_t>(bitsPerSample);
        m_config.chunk = static_cast<uint32_t>(chunkBytes);
        return m_player.Open(m_config);
    }
    void Close() override { m_player.Destroy(); }
    void Push(const uint8_t* pcm, size_t bytes, bool flush) override {
        AudioBlock block;
        block.sampleRate = m_config.sampleRate;
        block.bits = m_config.bits;
        // Sizes above UINT32_MAX are cut to that value, since the block's count is 32-bit.
        block.byteCount = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
        block.samples = pcm;
        PushBlock(block, flush);
    }
    void PushBlock(const AudioBlock& block, bool flush) override { m_player.Push(block, flush); }

private:
    CAudioPlayer m_player;
    AudioPlayerConfig m_config;
};

class XdgOpener final : public platform::UrlOpener {
public:
    bool Open(std::string_view url) override {
        // xdg-open gets the URL as its single argument, with no shell in between. The result says
        // only whether the process started.
        return QProcess::startDetached(
            QStringLiteral("xdg-open"),
            {QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))});
    }
};

// A host name or address as the browser gets it: no spaces, controls or characters that would
// end the authority part and make the text another address.
bool PlainHost(const std::string& host) {
    // A host longer than 255 characters is refused.
    if (host.size() > 255) {
        return false;
    }
    // Only bytes from 0x21 to 0x7E pass, minus the listed characters: "cam.local:8080" passes,
    // while "a@b" and "a/b" fail.
    return std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && std::strchr("/?#@\\\"'<>`{}|^%", c) == nullptr;
    });
}

// "Can't record in /path: Read-only file system."
std::string FailureText(const char* what, const std::string& folder, int error) {
    return std::string("Can't ") + what + " in " + folder + ": " + std::strerror(error) + ".";
}

Rect ToRect(const PictureRect& r) {
    // Copies the four edges unchanged.
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

CViewChannel::CViewChannel(CSystemEnv* environment, ViewChannelParts parts)
    : m_environment(environment), m_parts(std::move(parts)) {
    // Without an injected audio factory, and with a prompt, each output gets a SpeakerOutput that
    // reports through that prompt.
    AudioOutputFactory audio = m_parts.audio;
    if (!audio && m_parts.prompt != nullptr) {
        platform::Prompt* prompt = m_parts.prompt;
        audio = [prompt] { return std::make_unique<SpeakerOutput>(*prompt); };
    }
    m_outputs =
        std::make_unique<COutputManager>(*m_parts.prompt, std::move(audio), m_parts.devices);
    // m_block starts reset, with no error recorded.
    m_block.Init();
    m_block.errorCode = 0;
    m_block.errorText[0] = '\0';
}

CViewChannel::~CViewChannel() {
    Release();
}

int CViewChannel::Init(ChannelHost* host, Rect client) {
    // A second Init keeps the first call's parts and host and reports success.
    if (m_initialised.load() != 0) {
        return 1;
    }
    const Rect maximum{0, 0, kMaxVideoWidth, kMaxVideoHeight};
    m_host = host;

    // The format is YUY2 unless the environment names one. Memory sizes are traced in MiB, shifted
    // right by 20.
    m_format = kFourCCYuy2;
    uint32_t total = 0;
    uint32_t free = 0;
    if (m_environment != nullptr) {
        m_format = m_environment->PictureFormat();
        total = m_environment->TotalVideoMemory();
        free = m_environment->FreeVideoMemory();
    }
    platform::NotepadTrace("video memory total = %d,free = %d\r\n", static_cast<int>(total >> 20),
                           static_cast<int>(free >> 20));

    int opened = 0;
    // An injected presenter wins over the host's parent widget; with neither, the parent is null.
    if (m_parts.presenter != nullptr) {
        opened = m_outputs->Open(kOutput, m_parts.presenter, maximum, client, m_format);
    } else {
        opened = m_outputs->Open(kOutput, host != nullptr ? host->VideoParent() : nullptr, maximum,
                                 client, m_format);
    }
    // A failed open is only traced: Init still builds the other parts and returns 1.
    if (opened != 0) {
        m_outputs->Activate(kOutput);
    } else {
        platform::NotepadTrace("_dx->Init failed\r\n");
    }

    // The codec library is started once here and ended once in Release.
    if (!m_codecsStarted) {
        CodecLibraryStart();
        m_codecsStarted = true;
    }
    if (!m_pipeline) {
        m_pipeline =
            m_parts.pipeline ? m_parts.pipeline(*this) : std::make_unique<PipelineAdapter>(*this);
        // Pictures come as the decoder's planes: the renderer scales them to the window's size
        // before converting, whatever format its surfaces have.
        m_pipeline->Start(kFourCCYv12);
    }
    if (!m_feeder) {
        RecorderOptions options = m_parts.recording;
        // Recorder failures arrive on the recorder's threads and all end up in
        // StopRecordingAndTell.
        options.writeFailed = [this](int error) { OnRecordWriteFailed(error); };
        options.recordFailed = [this](const std::string& folder, int error) {
            OnRecordFailed(folder, error);
        };
        options.folderLost = [this](const std::string& folder) { OnRecordFolderLost(folder); };
        m_feeder = m_parts.recorder ? m_parts.recorder()
                                    : std::make_unique<RecorderAdapter>(std::move(options));
        m_feeder->Start();
    }
    if (!m_manager) {
        m_manager = std::make_unique<CConnectionManager>(this, m_parts.sockets, m_parts.watchdog);
        m_manager->Start();
    }
    if (!m_mic) {
        m_mic = std::make_unique<CMicCapture>(m_parts.microphone ? m_parts.microphone
                                                                 : CMicCapture::DefaultDevice());
        // The channel is passed as the callback context, which OnMicData casts back.
        m_mic->SetCallback(this, &CViewChannel::OnMicData);
    }
    m_initialised = 1;
    return 1;
}

void CViewChannel::SetWindowOrigin(int x, int y) {
    m_outputs->SetOffset(kOutput, x, y);
}

void CViewChannel::SetDisplayReady(int mode) {
    // Only mode 5 makes the display ready, showing the live picture when connected and the idle
    // one otherwise. Every other mode clears the flag.
    if (mode == 5) {
        m_outputs->ShowImage(kOutput, m_connected.load() != 0 ? kPictureLive : kPictureIdle);
        m_displayReady = 1;
    } else {
        m_displayReady = 0;
    }
}

void CViewChannel::ShowVideo() {
    // Does nothing until SetDisplayReady(5) or a connection-state update has set the flag.
    if (m_displayReady.load() != 0) {
        m_outputs->Activate(kOutput);
        if (CVideoWindow* window = m_outputs->Window(kOutput)) {
            window->Redraw();
        }
    }
}

void CViewChannel::ShowVideoIfReady() {
    if (m_initialised.load() != 0) {
        ShowVideo();
    }
}

int CViewChannel::Connect(_CHANNEL_INFO* block) {
    if (block == nullptr) {
        return -1;
    }
    // The caller's block is kept for Disconnect, and the manager gets a copy, so its writes never
    // reach m_block.
    m_block = *block;
    if (m_block.channelCount == 0 || !m_manager) {
        return -1;
    }
    _CHANNEL_INFO copy = m_block;
    const ConnectRequest request{1};
    // A nonzero answer from the manager means success, which Connect reports as 0.
    if (m_manager->Connect(&copy, &request) != 0) {
        // m_requestOn lets OnConnectionState mark the channel connected. The pending size makes
        // the first picture set the letterbox, and the statistics restart with the next video
        // frame.
        m_requestOn = 1;
        m_pictureSizePending = 1;
        m_connected = 1;
        m_statisticsRestart = 1;
        return 0;
    }
    // On failure, the manager's error code and text go back to the caller, cut to fit and always
    // terminated, and the manager's last failure is returned.
    block->errorCode = copy.errorCode;
    std::memcpy(block->errorText, copy.errorText, sizeof block->errorText);
    block->errorText[sizeof block->errorText - 1] = '\0';
    return static_cast<int>(m_manager->GetLastFailure());
}

int CViewChannel::Disconnect() {
    // When already disconnected, this answers 1 and does nothing else.
    if (m_connected.load() == 0) {
        return 1;
    }
    _CHANNEL_INFO copy = m_block;
    const ConnectRequest request{0};
    // The flag is cleared before the request is sent, so a state callback during the request does
    // not mark the channel connected again.
    m_requestOn = 0;
    if (m_manager && m_manager->Connect(&copy, &request) != 0) {
        // The stream is closed: this answers 2 and the speaker keeps its setting.
        SetSpeaker(0);
        // This is cleared only after SetSpeaker, which answers 1 at once when the channel is not
        // connected.
        m_connected = 0;
        if (AnySourceOn()) {
            SetRecord(0);
        }
        // The sources, their parameters, the relay and the stored block are reset only when the
        // manager accepted the request.
        for (int i = 0; i < 3; ++i) {
            m_sources[i] = 0;
            m_sourceParameters[i] = 0;
        }
        m_relay = 0;
        m_block.Init();
    }
    // Whatever the manager answered, a not-live mark is cleared and a ready display shows the idle
    // picture.
    if (m_notLive.exchange(0) != 0) {
        m_outputs->SetTextLine(kOutput, kTextConnection, "");
    }
    if (m_displayReady.load() != 0) {
        m_outputs->ShowImage(kOutput, kPictureIdle);
    }
    return 1;
}

int CViewChannel::HasAudio() {
    // Gives 0 unless the channel is connected and has a manager; otherwise it gives the manager's
    // audio flag.
    return m_connected.load() != 0 && m_manager ? m_manager->UseAudio() : 0;
}

int CViewChannel::SetSpeaker(int on) {
    // Answers 1 when not connected, 2 when the stream has no audio, kSpeakerUnavailable when the
    // output can't play, and 0 once the state is set.
    if (m_connected.load() == 0) {
        return 1;
    }
    if (HasAudio() == 0) {
        return 2;
    }
    // A speaker with no sound output is never shown as on.
    if (on != 0 && !m_outputs->CanPlaySound(kOutput)) {
        return kSpeakerUnavailable;
    }
    // m_speakerOn gates OnAudioFrame.
    m_speakerOn = on != 0 ? 1 : 0;
    m_outputs->SetSpeakerIcon(kOutput, on != 0);
    return 0;
}

int CViewChannel::SetMic(int on) {
    if (!m_manager) {
        return 1;
    }
    // Answers 1 without a manager, 3 when talk-back is busy, 4 without a talk format,
    // kMicUnavailable when capture won't start, and 0 otherwise.
    if (on != 0 && m_manager->IsTwoWayBusy() != 0) {
        return 3;
    }
    // The request is sent before the format is asked for, and each later failure switches it off
    // again.
    m_manager->TwoWayOnOff(on);
    if (on == 0) {
        StopMic();
        m_outputs->SetMicIcon(kOutput, false);
        return 0;
    }
    uint32_t info[4] = {};
    if (m_manager->GetTwoWayInfo(info) == 0) {
        // Without a format nothing is sent: leaving the request on would keep talk-back busy.
        m_manager->TwoWayOnOff(0);
        return 4;
    }
    // A running capture is stopped first so that it restarts with the new format.
    StopMic();
    // Indexes 0, 2 and 3 of the manager's answer give the rate, fourcc and bits, and OnMicData
    // stamps talk frames with them.
    m_talkRate = info[0];
    m_talkFourcc = info[2];
    m_talkBits = info[3];
    // Without a capture object, the icon still turns on.
    if (m_mic) {
        m_mic->SetFormat(1, static_cast<int>(m_talkRate), 16);
        if (m_mic->Start(true) == 0) {
            m_manager->TwoWayOnOff(0);
            return kMicUnavailable;
        }
    }
    m_outputs->SetMicIcon(kOutput, true);
    return 0;
}

void CViewChannel::StopMic() {
    if (m_mic && m_mic->Capturing()) {
        m_mic->Start(false);
    }
}

void CViewChannel::OnMicData(void* context, const uint8_t* data, uint32_t bytes) {
    // The capture calls this with the channel as context; with no pipeline or no data, the buffer
    // is dropped.
    auto* channel = static_cast<CViewChannel*>(context);
    if (channel == nullptr || !channel->m_pipeline || data == nullptr) {
        return;
    }
    // One frame takes at most a talk frame's payload; the rest of a larger buffer goes.
    const size_t length = std::min<size_t>(bytes, CViewChannel::kTalkPayloadBytes);
    channel->m_pipeline->PushTalk(
        TalkFrame({data, length}, channel->m_talkRate, channel->m_talkBits, channel->m_talkFourcc));
}

void CViewChannel::TwoWaySend(const uint8_t* data, size_t bytes) {
    // Sends only while the channel is initialised and connected.
    if (m_initialised.load() == 0 || m_connected.load() == 0 || !m_manager) {
        return;
    }
    // The library takes a writable pointer but only reads it.
    m_manager->TwoWaySend(const_cast<uint8_t*>(data),
                          static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX)));
}

std::string ChannelFolder(const std::string& baseFolder, const char* name) {
    // An empty base falls back to a folder under the user data folder, or under the working
    // directory when there is none. A base of "/data" with the name "Record" gives "/data/Record".
    const std::string base =
        baseFolder.empty() ? platform::UserDataFolder().value_or(".") + "/halvorin" : baseFolder;
    return base + "/" + name;
}

std::optional<std::string> CViewChannel::PrepareFolder(const char* name, const char* trace,
                                                       const char* what) {
    std::string folder = ChannelFolder(m_parts.baseFolder, name);
    platform::NotepadTrace(trace, folder.c_str());
    // The folder is made with mode 0755. A failure is shown through the prompt as "Can't <what> in
    // <folder>: <reason>." and gives no folder.
    if (const int error = platform::MakeFolders(folder, 0755); error != 0) {
        m_parts.prompt->Show(FailureText(what, folder, error));
        return std::nullopt;
    }
    return folder;
}

void CViewChannel::OnRecordFailed(const std::string& folder, int error) {
    // The recorder's thread: the first failure of a switch-on is told, on the GUI thread.
    if (m_recordFailed.exchange(1) != 0) {
        return;
    }
    StopRecordingAndTell(FailureText("record", platform::WithoutTrailingSlashes(folder), error));
}

void CViewChannel::StopRecordingAndTell(std::string text) {
    // A recorder's thread: the switch and the box belong to the GUI thread.
    std::weak_ptr<bool> alive = m_alive;
    m_parts.dispatcher->Post([this, alive, text = std::move(text)] {
        if (auto life = alive.lock(); life && *life && m_parts.prompt != nullptr) {
            SetRecord(0);  // off, as it is: the mark must not say otherwise
            m_parts.prompt->Show(text);
        }
    });
}

void CViewChannel::SetRecord(int on) {
    // Before Init, nothing changes.
    if (m_initialised.load() == 0) {
        return;
    }
    std::string folder;
    if (on != 0) {
        // A folder that cannot be made leaves recording off, as one that takes no file does.
        const std::optional<std::string> made =
            PrepareFolder("Record", "Record Path : %s\n", "record");
        if (!made) {
            return;
        }
        folder = *made;
        // A new switch-on lets the next failure be reported again.
        m_recordFailed = 0;
    } else {
        m_outputs->SetTextLine(kOutput, kTextEvent, "");
        // Switching off keeps the current folder.
        folder = RecordFolder();
    }
    // Only the manual source, index 0, is switched here; sources 1 and 2 go to the recorder as
    // they stand.
    m_sources[0] = on != 0 ? 1 : 0;
    m_sourceParameters[0] = on != 0 ? 1 : 0;
    {
        std::lock_guard lock(m_folderMutex);
        m_recordFolder = folder;
    }
    if (m_feeder) {
        m_feeder->SetFolder(folder);
        m_feeder->SetSources(m_sources[0].load() != 0, m_sources[1].load() != 0,
                             m_sources[2].load() != 0);
        // With every source off, the stored record state returns to 0.
        if (!AnySourceOn()) {
            m_recordState = 0;
        }
    }
}

void CViewChannel::TakeSnapshot() {
    if (m_initialised.load() == 0) {
        return;
    }
    const std::optional<std::string> made =
        PrepareFolder("Snapshot", "Snapshot Path : %s\n", "save the snapshot");
    if (!made) {
        return;
    }
    const std::string& folder = *made;
    {
        std::lock_guard lock(m_folderMutex);
        m_snapshotFolder = folder;
    }
    // The name is the local time to the second, in the form year-month-day-hhmmss.jpg. A second
    // snapshot in the same second gets a free numbered name from the window.
    const auto seconds = static_cast<std::time_t>(NowMs() / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d%02d%02d.jpg", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // As long as the file system takes; one it refuses is told below like any failed save.
    const std::string path = folder + "/" + name;
    platform::NotepadTrace("szFilePath = [%s]\n", path.c_str());
    const media::SnapshotResult saved = m_outputs->Snapshot(kOutput, path);
    // Any failure, including ENODATA when there is no picture, is shown together with the folder.
    if (saved.error != 0) {
        m_parts.prompt->Show(FailureText("save the snapshot", folder, saved.error));
    }
}

int CViewChannel::OpenWebPage(const std::string& host) {
    // An empty host is only traced, and a host that fails PlainHost is refused without a message.
    if (host.empty()) {
        platform::NotepadTrace("strIPAddress = [%s]\n", host.c_str());
        return 0;
    }
    if (!PlainHost(host)) {
        return 0;
    }
    XdgOpener xdg;
    // An injected opener wins over xdg-open, and 1 is returned whatever the opener answers.
    platform::UrlOpener& opener = m_parts.urlOpener != nullptr ? *m_parts.urlOpener : xdg;
    opener.Open("http://" + host);
    return 1;
}

void CViewChannel::ToggleStatistics() {
    // Switching off blanks the statistics line at once; switching on waits for the next video
    // frame to write it.
    const uint32_t on = m_statisticsOn.load() != 0 ? 0 : 1;
    m_statisticsOn = on;
    if (on == 0) {
        m_outputs->SetTextLine(kOutput, kTextStatistics, "");
    }
}

void CViewChannel::OnResize(int sizeType, const PictureRect* rect) {
    // Only size types 0 and 2 act, and an explicit rectangle wins over the letterbox.
    if (m_initialised.load() == 0 || (sizeType != 0 && sizeType != 2)) {
        return;
    }
    if (rect != nullptr) {
        m_outputs->SetDisplayRect(kOutput, ToRect(*rect));
        return;
    }
    PictureRect box;
    if (GetLetterbox(&box) == 0) {
        m_outputs->SetDisplayRect(kOutput, ToRect(box));
    }
}

int CViewChannel::GetLetterbox(PictureRect* out) {
    if (m_host == nullptr || out == nullptr) {
        return -1;
    }
    // Negative client sizes count as 0. The picture size stays 0 until the first picture after
    // Connect has been applied.
    const Rect client = m_host->ClientRect();
    *out = Letterbox(static_cast<uint32_t>(std::max(client.Width(), 0)),
                     static_cast<uint32_t>(std::max(client.Height(), 0)), m_pictureWidth.load(),
                     m_pictureHeight.load());
    return 0;
}

std::string CViewChannel::FormatEventCaption() const {
    if (m_initialised.load() == 0) {
        return {};
    }
    EventCaptionState state;
    // Takes a snapshot of the atomic counters, which the free function of the same name then
    // formats.
    state.recordState = m_recordState.load();
    state.motionParameter = m_sourceParameters[1].load();
    state.sensorParameter = m_sourceParameters[2].load();
    state.relay = m_relay.load() != 0;
    return viewer::FormatEventCaption(state);
}

bool CViewChannel::AnySourceOn() const {
    return m_sources[0].load() != 0 || m_sources[1].load() != 0 || m_sources[2].load() != 0;
}

void CViewChannel::RecordStateUpdate() {
    // Each source that is on asks the recorder to switch with its parameter. An answer of -1 keeps
    // the stored state, and the event line is rewritten once per source that is on. Callers check
    // m_feeder first.
    for (int i = 0; i < 3; ++i) {
        if (m_sources[i].load() == 0) {
            continue;
        }
        const int state = m_feeder->SwitchSource(i, m_sourceParameters[i].load() != 0);
        if (state != -1 && static_cast<uint32_t>(state) != m_recordState.load()) {
            m_recordState = static_cast<uint32_t>(state);
        }
        m_outputs->SetTextLine(kOutput, kTextEvent, FormatEventCaption());
    }
}

uint64_t CViewChannel::NowMs() const {
    // An injected clock wins; otherwise this gives wall-clock milliseconds since the epoch.
    if (m_parts.wallClockMs) {
        return m_parts.wallClockMs();
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

void CViewChannel::OnAudioFrame(const uint8_t* frame, int bytes) {
    // While the speaker is off, audio frames reach neither the pipeline nor the recorder; a
    // negative size is dropped as well.
    if (m_initialised.load() == 0 || m_speakerOn.load() == 0 || bytes < 0) {
        return;
    }
    // Audio as the route found it. A frame whose header declares more payload than came is
    // dropped whole.
    if (const auto read =
            ReadFrameRecordAs(FrameMedium::kAudio, frame, static_cast<size_t>(bytes))) {
        AudioBody(*read);
    }
}

void CViewChannel::OnVideoFrame(const uint8_t* frame, int bytes) {
    if (m_initialised.load() == 0 || bytes < 0) {
        return;
    }
    if (const auto read =
            ReadFrameRecordAs(FrameMedium::kVideo, frame, static_cast<size_t>(bytes))) {
        VideoBody(*read);
    }
}

void CViewChannel::AudioBody(const MediaFrame& frame) {
    // The pipeline gets the frame's own time, while the recorder gets a copy stamped with the wall
    // clock.
    m_pipeline->PushAudio(frame);
    if (!m_feeder) {
        return;
    }
    RecordStateUpdate();
    if (AnySourceOn()) {
        MediaFrame recorded = frame;
        recorded.time = NowMs();
        m_feeder->PushAudio(recorded);
    }
}

void CViewChannel::VideoBody(MediaFrame frame) {
    // The mapped time serves the pipeline and the statistics, and the recorder gets its own stamp
    // from m_recordTimes.
    frame.time = VideoTimeMs(frame.time);
    m_pipeline->PushVideo(frame);

    // The first video frame after Connect restarts the statistics.
    if (m_statisticsRestart.exchange(0) != 0) {
        m_statistics.Restart();
    }
    // A line comes back only when there is one to show, and it goes to the statistics text line.
    if (auto line = m_statistics.OnVideoFrame(frame.time, frame.video.width, frame.video.height,
                                              static_cast<uint32_t>(frame.payload.size()),
                                              m_statisticsOn.load() != 0)) {
        m_outputs->SetTextLine(kOutput, kTextStatistics, std::move(*line));
    }

    if (!m_feeder) {
        return;
    }
    RecordStateUpdate();
    if (AnySourceOn()) {
        frame.time = m_recordTimes.Next(NowMs());
        m_feeder->PushVideo(frame);
    }
}

void CViewChannel::OnConnectionState() {
    if (m_initialised.load() == 0) {
        return;
    }
    // The client calls in while it holds its own lock, so its block is not asked for here: the
    // channel keeps the last request it sent.
    if (m_requestOn.load() != 0) {
        // This sets the channel connected from the last request but never clears it; only
        // Disconnect does that.
        m_connected = 1;
    }
    // Drawing pauses while the picture and texts change, and the display ends ready whatever
    // SetDisplayReady last set.
    m_displayReady = 0;
    if (m_connected.load() != 0) {
        // The live picture is shown only before any picture has been drawn.
        if (m_picturesShown.load() == 0) {
            m_outputs->ShowImage(kOutput, kPictureLive);
        }
    } else {
        m_outputs->SetTextLine(kOutput, kTextConnection, "");
        // Region index 4 clears all regions.
        m_outputs->SetRegion(kOutput, 4, {});
    }
    m_displayReady = 1;
    if (m_feeder && !AnySourceOn()) {
        m_outputs->SetTextLine(kOutput, kTextEvent, "");
    }
}

void CViewChannel::OnFramesStopped(bool reconnecting) {
    // Before the first picture the window shows its black stand-in: nothing to take for live.
    if (m_initialised.load() == 0 || m_connected.load() == 0 || m_picturesShown.load() == 0) {
        return;
    }
    // The mark is cleared by the next picture or by Disconnect.
    m_notLive = 1;
    // The window redraws the last picture with the mark over it when the text changes.
    m_outputs->SetTextLine(kOutput, kTextConnection,
                           reconnecting ? kNotLiveReconnecting : kNotLiveDisconnected);
}

void CViewChannel::OnPicture(const PictureBlock& picture) {
    if (m_initialised.load() == 0 || m_connected.load() == 0) {
        return;
    }
    // The count tells OnConnectionState and OnFramesStopped that a picture has arrived.
    ++m_picturesShown;
    if (m_notLive.exchange(0) != 0) {
        m_outputs->SetTextLine(kOutput, kTextConnection, "");
    }
    // Only the first picture after Connect posts its size, and negative sizes count as 0.
    if (m_pictureSizePending.exchange(0) != 0) {
        const auto width = static_cast<uint32_t>(std::max(picture.picture.width, 0));
        const auto height = static_cast<uint32_t>(std::max(picture.picture.height, 0));
        // The window's size and frame belong to the GUI thread.
        std::weak_ptr<bool> alive = m_alive;
        m_parts.dispatcher->Post([this, alive, width, height] {
            if (auto life = alive.lock(); life && *life) {
                ApplyFirstPicture(width, height);
            }
        });
    }
    if (m_displayReady.load() != 0) {
        const DecodedPicture& p = picture.picture;
        // YV12 pictures go as three planes with their strides; other formats go as the single
        // buffer.
        if (p.format == kFourCCYv12) {
            m_outputs->DrawFrame(kOutput, {p.format, p.width, p.height, p.yv12.Y(), p.yv12.U(),
                                           p.yv12.V(), p.yv12.YStride(), p.yv12.ChromaStride()});
        } else {
            m_outputs->DrawFrame(kOutput, {p.format, p.width, p.height, picture.buffer});
        }
    }
}

void CViewChannel::ApplyFirstPicture(uint32_t width, uint32_t height) {
    // Runs on the GUI thread. The size is stored before the letterbox is computed from it.
    m_pictureWidth = width;
    m_pictureHeight = height;
    PictureRect box;
    if (GetLetterbox(&box) == 0) {
        m_outputs->SetDisplayRect(kOutput, ToRect(box));
    }
    platform::NotepadTrace("Received decode frame -> call DrawFrame.\n");
    if (m_host != nullptr) {
        m_host->RedrawFrame();
    }
}

void CViewChannel::OnDecodedAudio(const AudioBlock& block) {
    if (m_initialised.load() == 0 || m_connected.load() == 0) {
        return;
    }
    if (m_displayReady.load() != 0) {
        // Audio reaches the speaker only while the display is ready.
        m_outputs->PushAudio(kOutput, block, false);
    }
}

void CViewChannel::OnRecordWriteFailed(int error) {
    // Unlike OnRecordFailed, every write failure and every lost folder is reported.
    StopRecordingAndTell(std::string("Recording stopped : ") + std::strerror(error));
}

void CViewChannel::OnRecordFolderLost(const std::string& folder) {
    StopRecordingAndTell("Recording stopped : " + platform::WithoutTrailingSlashes(folder) +
                         " was removed or moved away.");
}

std::string CViewChannel::RecordFolder() const {
    std::lock_guard lock(m_folderMutex);
    return m_recordFolder;
}

std::string CViewChannel::SnapshotFolder() const {
    std::lock_guard lock(m_folderMutex);
    return m_snapshotFolder;
}

int CViewChannel::Release() {
    // Repeated calls, including the one from the destructor, return 1 at once.
    if (m_released) {
        return 1;
    }
    // The channel is marked released and *m_alive is set false first, so tasks already posted to
    // the GUI thread do nothing.
    m_released = true;
    *m_alive = false;
    // Disconnect runs while the manager still exists.
    Disconnect();
    // The capture ends before anything it calls into goes.
    if (m_manager && m_manager->IsTwoWayBusy() != 0) {
        SetMic(0);
    }
    // Capture is stopped and dropped before the manager stops, so no mic callback runs against a
    // stopped manager.
    StopMic();
    m_mic.reset();
    if (m_manager) {
        m_manager->Stop();
    }
    // The talk thread may still be handing a frame to the manager: it goes once that thread
    // has been joined.
    if (m_pipeline) {
        m_pipeline->Stop();
        m_pipeline.reset();
    }
    m_manager.reset();
    if (m_feeder) {
        m_feeder->Stop();
        m_feeder.reset();
    }
    // Ends the codec library once, matching the start in Init.
    if (m_codecsStarted) {
        CodecLibraryEnd();
        m_codecsStarted = false;
    }
    // Callbacks that arrive after this return early.
    m_initialised = 0;
    m_outputs->Deactivate(kOutput);
    // The manager itself stays until the destructor, so a late call finds an empty slot.
    m_outputs->Close(kOutput);
    m_host = nullptr;
    return 1;
}

std::unique_ptr<CViewChannel> MakeViewChannel(CSystemEnv* environment, ViewChannelParts parts) {
    return std::make_unique<CViewChannel>(environment, std::move(parts));
}

}  // namespace viewer
