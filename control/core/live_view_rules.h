#pragma once
// The video window's rules that need no window: the settings one live view is opened with, the
// pipeline's questions and their answers, which overlay items are hidden, and the two overlay
// lines composed from channel 0's figures.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/core/camera_settings.h"
#include "control/core/channel_table.h"
#include "control/core/render_view_state.h"

namespace control {

struct LiveViewTarget {
    std::string_view host;
    uint32_t rtspPort = 0;
    uint32_t webPort = 0;
    std::string_view user;
    std::string_view password;
    std::string_view streamNames;
};

// Enabled, named "host(port)", interleaved RTSP with audio, one channel. None when host, user or
// password is longer than 63 bytes or the stream names longer than 255: cut short they would
// name another camera or account. None without a host, for an RTSP port outside 1..65535 or a
// web port above 65535: they could only fail later, or name another port. The name, only a
// label, is cut at a character boundary.
std::optional<CAMERA_SETTINGS> LiveViewSettings(const LiveViewTarget& target);

// The window's answers to the pipeline's questions: no clock pacing, every frame decoded, a busy
// limit of 90 %, and the video decoder kept open while idle.
struct PipelineAnswers {
    bool clockMode = false;
    bool keyFramesOnly = false;
    bool decodeOn = true;
    double speed = 1.0;
    uint32_t busyLimit = 90;
    bool keepDecoderOpen = true;
};
inline constexpr PipelineAnswers kWindowPipelineAnswers{};

// The same answers by query number, written through answer (a u32, or a double for the play
// speed); numbers it does not know leave the answer untouched.
void AnswerPipelineQuery(uint32_t query, uintptr_t answer);

// Overlay items, bit n of the hidden mask hiding item n: 0 the stream line, 1 "Rec", 3 the
// event flags, 4 the speaker icon, 5 the microphone icon. Read by the video thread.
class OverlayMask {
public:
    static constexpr uint32_t kInitialHidden = 1;
    static constexpr int kStreamLine = 0;
    static constexpr int kRecording = 1;
    static constexpr int kEvents = 3;
    static constexpr int kAudioIcon = 4;
    static constexpr int kMicIcon = 5;

    struct IconsOff {
        bool audio = false;
        bool mic = false;
        bool operator==(const IconsOff&) const = default;
    };

    // Any item number, negative ones too: the bit is the number's low five bits.
    int Get(int item) const;
    // Which icons must be turned off now.
    IconsOff Set(int item, int on);
    bool Shown(int item) const { return Get(item) != 0; }
    uint32_t Hidden() const { return m_hidden.load(); }

private:
    std::atomic<uint32_t> m_hidden{kInitialHidden};
};

// The stream line while no picture arrives: a frozen picture is never shown as live.
inline constexpr char kNotLiveText[] = "Not live: reconnecting...";
OverlayLine NotLiveLine();

// When the live view's last picture has stood for too long: watched on the GUI thread from the
// count of pictures drawn, which the video thread moves on.
struct LiveWatchTiming {
    int checkEveryMs = 500;
    int notLiveAfterMs = 2500;
};

class LiveWatch {
public:
    explicit LiveWatch(LiveWatchTiming timing = {}) : m_timing(timing) {}
    // A live view begins: its pictures are counted from drawn on.
    void Start(uint64_t drawn, uint64_t nowMs);
    // True once, when the picture is to be marked not live: pictures were drawn, and none for
    // notLiveAfterMs. A new picture (the mark goes with it) starts the wait again.
    bool Tick(uint64_t drawn, uint64_t nowMs);
    const LiveWatchTiming& Timing() const { return m_timing; }

private:
    LiveWatchTiming m_timing;
    uint64_t m_startDrawn = 0;
    uint64_t m_lastDrawn = 0;
    uint64_t m_lastChangeMs = 0;
    bool m_marked = false;
};

// "EVENT : " then "Rec", "Mot", "Sen", "Rel" as shown and active.
OverlayLine EventLine(const OverlayMask& mask, const ChannelFigures& channel);
// "<w>X<h>,<fps>fps,<kbit/s>Kbps", empty while item 0 is hidden.
OverlayLine StreamLine(const OverlayMask& mask, const ChannelFigures& channel);

}  // namespace control
