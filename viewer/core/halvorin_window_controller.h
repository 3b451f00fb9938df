#pragma once
// The behaviour of Halvorin's main window (`CHalvorinDlg`) without a toolkit: the pop-up menu's
// commands with their check and gray rules, the connect and disconnect flows, the keys, the
// caption, the window size and the edge snap. The Qt window shows what it is told and forwards
// commands, keys and moves.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/prompt.h"
#include "viewer/core/channel_info.h"
#include "viewer/core/channel_rules.h"
#include "viewer/core/connect_dialog_controller.h"

namespace viewer {

inline constexpr char kHalvorinVersion[] = "1.1.0";

// Pop-up menu 131's command ids; the Qt menu uses them as its actions' data.
namespace halvorin_cmd {
inline constexpr int kSessions = 32771;
inline constexpr int kConnect = 32772;
inline constexpr int kDisconnect = 32773;
inline constexpr int kSpeaker = 32775;
inline constexpr int kMic = 32776;
inline constexpr int kRecord = 32777;
inline constexpr int kSnapshot = 32778;
inline constexpr int kWebPage = 32779;
inline constexpr int kExit = 32780;
}  // namespace halvorin_cmd

// SetSpeaker's answer when the loudspeaker has no sound output to play into.
inline constexpr int kSpeakerNoOutput = 4;

// What the main window asks of its channel; the channel object implements it.
class ViewChannelControl {
public:
    virtual ~ViewChannelControl() = default;
    // 0 on success; else the library's code and text are in the block.
    virtual int Connect(_CHANNEL_INFO* block) = 0;
    virtual int Disconnect() = 0;
    virtual int HasAudio() = 0;
    // 0, or 1 not connected, 2 no audio, kSpeakerNoOutput.
    virtual int SetSpeaker(int on) = 0;
    virtual int SetMic(int on) = 0;
    virtual void SetRecord(int on) = 0;
    // Whether recording is on now: it goes off by itself when its file cannot be made or the disk
    // fills.
    virtual bool Recording() const = 0;
    virtual void TakeSnapshot() = 0;
    virtual int OpenWebPage(const std::string& host) = 0;
    virtual void ToggleStatistics() = 0;
    virtual void SetDisplayReady(int mode) = 0;
    // The window's own events: where its client area sits on the screen, paints and moves, and
    // size changes (type 0 restored, 2 maximised; no rectangle: the letterbox).
    virtual void SetWindowOrigin(int x, int y) = 0;
    virtual void ShowVideo() = 0;
    virtual void ShowVideoIfReady() = 0;
    virtual void OnResize(int sizeType, const PictureRect* rect) = 0;
    // Before the channel is destroyed: disconnects, then stops and joins everything it runs.
    virtual int Release() = 0;
};

// What the controller asks of the window it runs in.
class HalvorinWindowView {
public:
    virtual ~HalvorinWindowView() = default;
    // Modal; the values when the dialog ended with OK.
    virtual std::optional<ConnectValues> RunSessionList() = 0;
    virtual std::optional<ConnectValues> RunConnectDialog() = 0;
    // The caption text changed: repaint the skinned frame.
    virtual void RedrawFrame() = 0;
    // Runs the command later, from the window's own event loop.
    virtual void PostCommand(int command) = 0;
    virtual void EndDialog() = 0;
};

struct MenuItemState {
    bool enabled = true;
    bool checked = false;
};

// The pop-up menu as it is shown: Sessions, Connect, Disconnect, a separator, the Sound
// sub-menu (Speaker, Mic) at position 4, Record, Snapshot, Web page, a separator, Exit.
struct PopupMenuState {
    MenuItemState sessions, connect, disconnect, sound, speaker, mic, record, snapshot, webPage,
        exit;
    std::string recordText = "Record";
};

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// (screen width / 2 + 4) x (screen height / 2 + 27): the client area is half the screen.
WindowRect MainWindowSize(int screenWidth, int screenHeight);

struct HalvorinTiming {
    // The pause between a dialog's OK and the connect.
    std::chrono::milliseconds connectDelay{300};
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
};

class HalvorinWindowController {
public:
    HalvorinWindowController(HalvorinWindowView& view, platform::Prompt& prompt,
                             HalvorinTiming timing = {});

    // The channel built by the window's setup, or null when the environment check failed: then
    // every command but the two dialogs does nothing.
    void SetChannel(ViewChannelControl* channel) { m_channel = channel; }

    const std::string& Title() const { return m_title; }
    const std::string& CaptionText() const { return m_caption; }
    bool CaptionDirty() const { return m_captionDirty; }
    void ClearCaptionDirty() { m_captionDirty = false; }

    bool Connected() const { return m_connected; }
    bool AudioAvailable() const { return m_audioAvailable; }
    bool SpeakerMark() const { return m_speakerOn; }
    bool MicMark() const { return m_micOn; }
    // The user switched recording on and it has not gone off by itself since.
    bool RecordMark() const { return m_recordOn && m_channel != nullptr && m_channel->Recording(); }
    bool ModalOpen() const { return m_modalOpen; }
    const ConnectValues& LastValues() const { return m_values; }
    // What the user gave for the last connect when it failed or was refused, for the next
    // connect dialog to open with; nothing after a connect that worked.
    const std::optional<ConnectValues>& FailedValues() const { return m_failedValues; }

    PopupMenuState MenuState() const;
    void OnCommand(int command);

    // Enter opens the session list (later, from the event loop) unless a dialog is open; F9
    // toggles the statistics line. True when the key was handled here.
    bool OnEnterKey();
    void OnF9Key();

    // A double click: true when the window is now to be maximised, false to restore.
    bool ToggleMaximised();
    void SetMaximised(bool maximised) { m_maximised = maximised; }
    bool Maximised() const { return m_maximised; }

    // The connect flow for the five texts of a dialog that ended with OK.
    void ConnectWith(const ConnectValues& values);
    void DisconnectFlow();
    // The window is closing: the channel's connection ends before it is released.
    void OnDestroy();

private:
    void RunDialog(bool sessionList);
    void Connect();
    void SetCaption(std::string text);

    HalvorinWindowView& m_view;
    platform::Prompt& m_prompt;
    HalvorinTiming m_timing;
    ViewChannelControl* m_channel = nullptr;
    std::string m_title;
    std::string m_caption;
    bool m_captionDirty = false;
    bool m_connected = false;
    bool m_maximised = false;
    bool m_modalOpen = false;
    bool m_audioAvailable = false;
    bool m_speakerOn = false;
    bool m_micOn = false;
    bool m_recordOn = false;
    ConnectValues m_values;
    std::optional<ConnectValues> m_failedValues;
};

}  // namespace viewer
