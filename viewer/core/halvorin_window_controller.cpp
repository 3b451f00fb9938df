/*
 * Drives Halvorin's main window. The menu state is derived from the connected, audio and mark
 * flags. Channel commands act only while connected, and both dialogs lead to ConnectWith. Connect
 * checks the port and text lengths and fills a channel block; on failure or refusal it keeps the
 * values for the next dialog and prompts. The caption is only stored and flagged dirty, for the
 * window to repaint.
 */
#include "viewer/core/halvorin_window_controller.h"

#include <charconv>
#include <cstdio>
#include <thread>

#include "platform/trace/notepad_trace.h"
#include "viewer/core/skin_frame.h"

namespace viewer {
namespace {

// Output longer than 511 characters is cut short by snprintf.
std::string Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The port text's leading decimal digits, or 0 when there are none or they overflow.
long PortValue(const std::string& text) {
    // Skips leading spaces and tabs, then reads digits with from_chars. So "80x" gives 80, while
    // "x80", "+80", an empty text or a value too large for long give 0, which Connect's range
    // check refuses.
    long value = 0;
    const char* begin = text.data();
    while (begin != text.data() + text.size() && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    return error == std::errc() ? value : 0;
}

std::string CouldNotConnect(const ConnectValues& values, long port) {
    return Format("Connection failed: \r\nCould not connect to \"rtsp://%s:%ld/%s\"",
                  values.ip.c_str(), port, values.stream.c_str());
}

std::string TooLong(const char* field) {
    return Format("The %s is too long: at most %zu characters", field, kMaxConnectText);
}

}  // namespace

// A 1920 by 1080 screen gives 964 by 567.
WindowRect MainWindowSize(int screenWidth, int screenHeight) {
    return {0, 0, (screenWidth >> 1) + 4, (screenHeight >> 1) + 27};
}

HalvorinWindowController::HalvorinWindowController(HalvorinWindowView& view,
                                                   platform::Prompt& prompt, HalvorinTiming timing)
    : m_view(view),
      m_prompt(prompt),
      m_timing(std::move(timing)),
      m_title(Format("Halvorin v%s", kHalvorinVersion)),
      m_caption(m_title) {}

// Everything starts enabled and unchecked. Connected without audio grays Speaker and Mic.
// Disconnected grays everything but Sessions, Connect, Exit, and the Speaker and Mic items, which
// sit under the grayed Sound.
PopupMenuState HalvorinWindowController::MenuState() const {
    PopupMenuState menu;
    if (m_connected) {
        if (m_audioAvailable) {
            menu.speaker.checked = m_speakerOn;
            menu.mic.checked = m_micOn;
        } else {
            menu.speaker.enabled = false;
            menu.mic.enabled = false;
        }
        if (RecordMark()) {
            menu.recordText = "Record Off";
        }
    } else {
        menu.disconnect.enabled = false;
        menu.sound.enabled = false;
        menu.record.enabled = false;
        menu.snapshot.enabled = false;
        menu.webPage.enabled = false;
    }
    return menu;
}

void HalvorinWindowController::OnCommand(int command) {
    // The dialogs and Exit run without a channel or a connection; every other command needs both.
    const bool live = m_channel != nullptr && m_connected;
    switch (command) {
        case halvorin_cmd::kSessions:
            RunDialog(true);
            break;
        case halvorin_cmd::kConnect:
            RunDialog(false);
            break;
        case halvorin_cmd::kDisconnect:
            DisconnectFlow();
            break;
        case halvorin_cmd::kSpeaker:
            if (live && m_audioAvailable) {
                if (m_speakerOn) {
                    m_channel->SetSpeaker(0);
                    m_speakerOn = false;
                } else if (const int result = m_channel->SetSpeaker(1); result != 0) {
                    // The mark stays off: a speaker that cannot play is never shown as on.
                    m_prompt.Show(
                        Format(result == kSpeakerNoOutput
                                   ? "Can't use the speaker: there is no sound output. [%02d]"
                                   : "Can't use the speaker. [%02d]",
                               result));
                } else {
                    m_speakerOn = true;
                }
            }
            break;
        case halvorin_cmd::kMic:
            if (live && m_audioAvailable) {
                // Unlike the speaker, whose mark clears whatever SetSpeaker(0) answers, the mic
                // keeps its mark when SetMic(0) fails.
                if (m_micOn) {
                    if (m_channel->SetMic(0) == 0) {
                        m_micOn = false;
                    }
                } else if (const int result = m_channel->SetMic(1); result != 0) {
                    m_prompt.Show(Format("Can't use the microphone. [%02d]", result));
                } else {
                    m_micOn = true;
                }
            }
            break;
        case halvorin_cmd::kRecord:
            if (live) {
                // A recording that went off by itself is switched on again by one command.
                m_recordOn = !RecordMark();
                // Example: recording went off by itself. m_recordOn is still true but RecordMark
                // is false, so the flag becomes true and the channel is asked for 1.
                m_channel->SetRecord(m_recordOn ? 1 : 0);
            }
            break;
        case halvorin_cmd::kSnapshot:
            if (live) {
                m_channel->TakeSnapshot();
            }
            break;
        case halvorin_cmd::kWebPage:
            if (live) {
                m_channel->OpenWebPage(m_values.ip);
            }
            break;
        case halvorin_cmd::kExit:
            m_view.EndDialog();
            break;
        default:
            break;
    }
}

// Reports the key as handled even while a dialog is open, when it does nothing.
bool HalvorinWindowController::OnEnterKey() {
    if (!m_modalOpen) {
        m_view.PostCommand(halvorin_cmd::kSessions);
    }
    return true;
}

void HalvorinWindowController::OnF9Key() {
    if (m_channel != nullptr) {
        m_channel->ToggleStatistics();
    }
}

bool HalvorinWindowController::ToggleMaximised() {
    m_maximised = !m_maximised;
    return m_maximised;
}

// An Enter during the modal run posts nothing; a dialog that was cancelled connects nothing.
void HalvorinWindowController::RunDialog(bool sessionList) {
    m_modalOpen = true;
    std::optional<ConnectValues> values =
        sessionList ? m_view.RunSessionList() : m_view.RunConnectDialog();
    m_modalOpen = false;
    if (values) {
        ConnectWith(*values);
    }
}

// An empty text among the five returns before m_values changes or the pause runs; the name is not
// checked.
void HalvorinWindowController::ConnectWith(const ConnectValues& values) {
    if (values.ip.empty() || values.port.empty() || values.stream.empty() || values.user.empty() ||
        values.password.empty()) {
        return;
    }
    m_values = values;
    if (m_timing.sleep) {
        m_timing.sleep(m_timing.connectDelay);
    } else {
        std::this_thread::sleep_for(m_timing.connectDelay);
    }
    Connect();
}

// With no channel, nothing changes, including m_failedValues. An existing connection is ended
// through the full disconnect flow first.
void HalvorinWindowController::Connect() {
    if (m_channel == nullptr) {
        return;
    }
    if (m_connected) {
        DisconnectFlow();
    }
    // A port outside 1..65535, or a text too long for the connection block, would reach the
    // library wrapped or cut short: refuse it, naming the field.
    const long port = PortValue(m_values.port);
    // The title is written before the checks, so a refused connect leaves it filled.
    _CHANNEL_INFO block;
    block.Init();
    block.errorCode = 0;
    block.errorText[0] = '\0';
    std::snprintf(block.title, sizeof block.title, "%s(%s)", m_values.ip.c_str(),
                  m_values.port.c_str());
    // Checks run in order (port, host, ID and password lengths, then the ID, password and stream
    // copies), and the first failure wins. A copy failing among the last three is reported as the
    // Stream Index.
    std::optional<std::string> refusal;
    if (port < 1 || port > 65535) {
        refusal = "The Port must be a number from 1 to 65535";
    } else if (!SetField(block.host, m_values.ip.c_str())) {
        refusal = TooLong("IP Address");
    } else if (auto failure = CheckCredentialLengths(m_values.user, m_values.password)) {
        refusal = failure->message;
    } else if (!SetField(block.user, m_values.user.c_str()) ||
               !SetField(block.password, m_values.password.c_str()) ||
               !SetField(block.stream, m_values.stream.c_str())) {
        refusal = TooLong("Stream Index");
    }
    if (refusal) {
        m_failedValues = m_values;
        m_prompt.Show(*refusal);
        return;
    }
    block.port = static_cast<uint32_t>(port);
    block.channelCount = 1;
    block.channelIndex = 0;

    if (m_channel->Connect(&block) != 0) {
        m_failedValues = m_values;
        m_prompt.Show(block.errorCode == 1
                          ? CouldNotConnect(m_values, port)
                          : Format("Connection failed: \r\n%s (%d)", block.errorText,
                                   static_cast<int>(block.errorCode)));
        return;
    }
    m_failedValues.reset();
    m_channel->SetDisplayReady(5);
    SetCaption(BoundCaptionText(
        Format("rtsp://%s:%ld/%s", m_values.ip.c_str(), port, m_values.stream.c_str())));
    m_connected = true;
    m_audioAvailable = m_channel->HasAudio() != 0;
    platform::NotepadTrace("RTSP Audio : %d\n", m_audioAvailable ? 1 : 0);
    // Every connect starts with the speaker on and its mark checked: the disconnect flow switches
    // the speaker off, so without this the mark and the sound would disagree from the second
    // connect on.
    if (m_audioAvailable && m_channel->SetSpeaker(1) == 0) {
        m_speakerOn = true;
    }
}

// Each mark is switched off at the channel first, with the answers ignored. The caption returns to
// the title only when a connection actually ended.
void HalvorinWindowController::DisconnectFlow() {
    if (m_channel == nullptr) {
        return;
    }
    if (m_recordOn) {
        m_channel->SetRecord(0);
        m_recordOn = false;
    }
    if (m_micOn) {
        m_channel->SetMic(0);
        m_micOn = false;
    }
    if (m_speakerOn) {
        m_channel->SetSpeaker(0);
        m_speakerOn = false;
    }
    if (m_connected) {
        m_channel->Disconnect();
        SetCaption(m_title);
        m_view.RedrawFrame();
        m_connected = false;
    }
}

// Leaves the marks and the caption as they are; only the connection ends.
void HalvorinWindowController::OnDestroy() {
    if (m_channel != nullptr && m_connected) {
        m_channel->Disconnect();
    }
    m_connected = false;
}

void HalvorinWindowController::SetCaption(std::string text) {
    m_caption = std::move(text);
    m_captionDirty = true;
}

}  // namespace viewer
