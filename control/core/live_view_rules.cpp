/*
 * Holds the live video window's rules in code that needs no window. LiveViewSettings checks the
 * target's lengths and ports before filling CAMERA_SETTINGS. AnswerPipelineQuery writes the
 * constant answers as raw bytes to the address it is given. OverlayMask keeps the hidden items in
 * one atomic word, so the GUI thread can set them while the video thread reads them. LiveWatch
 * compares the drawn-picture count over time, and the overlay lines are built as ASCII and widened
 * into fixed char16 arrays.
 */
#include "control/core/live_view_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/core/media_pipeline.h"
#include "stream_records.h"

namespace control {

namespace {

// At most max bytes, never ending inside a UTF-8 sequence.
std::string CutAtCharacter(std::string text, size_t max) {
    if (text.size() <= max) {
        return text;
    }
    size_t end = max;
    // text[max] exists because the size is above max. With "ab" followed by a 3-byte character and
    // max 3, the cut moves from 3 to 2, giving "ab".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

OverlayLine ToLine(std::string_view ascii) {
    OverlayLine line{};
    // Each byte becomes one code unit of the same value; stopping at size-1 leaves the last unit
    // zero.
    for (size_t i = 0; i < ascii.size() && i + 1 < line.size(); ++i) {
        line[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii[i]));
    }
    return line;
}

}  // namespace

std::optional<CAMERA_SETTINGS> LiveViewSettings(const LiveViewTarget& target) {
    // Lengths are checked first so no field is ever stored cut short.
    if (target.host.size() > kCameraTextChars || target.user.size() > kCameraTextChars ||
        target.password.size() > kCameraTextChars ||
        target.streamNames.size() > kStreamNamesChars) {
        return std::nullopt;
    }
    constexpr uint32_t kHighestPort = 65535;
    // A web port of 0 is accepted; an RTSP port of 0 is not.
    if (target.host.empty() || target.rtspPort == 0 || target.rtspPort > kHighestPort ||
        target.webPort > kHighestPort) {
        return std::nullopt;
    }
    CAMERA_SETTINGS s;
    s.enabled = 1;
    // Host "cam1" with port 554 is named "cam1(554)".
    s.name = CutAtCharacter(std::string(target.host) + "(" +
                                std::to_string(static_cast<int32_t>(target.rtspPort)) + ")",
                            kCameraTextChars);
    s.host = target.host;
    s.rtspPort = target.rtspPort;
    s.webPort = target.webPort;
    s.namingFlag = 2;
    s.transport = TRANSPORT_INTERLEAVED;
    s.wantAudio = 1;
    s.channelCount = 1;
    s.user = target.user;
    s.password = target.password;
    s.streamNames = target.streamNames;
    return s;
}

void AnswerPipelineQuery(uint32_t query, uintptr_t answer) {
    if (answer == 0) {
        return;
    }
    // memcpy writes the 4 bytes whatever the alignment of the address.
    auto put = [answer](uint32_t value) {
        std::memcpy(reinterpret_cast<void*>(answer), &value, 4);
    };
    constexpr const PipelineAnswers& answers = kWindowPipelineAnswers;
    switch (query) {
        case kQueryClockMode:
            put(answers.clockMode ? 1 : 0);
            break;
        case kQueryKeyOnly:
            put(answers.keyFramesOnly ? 1 : 0);
            break;
        case kQueryDecodeOn:
            put(answers.decodeOn ? 1 : 0);
            break;
        case kQuerySpeed:
            // The speed is written as a full double rather than a u32.
            std::memcpy(reinterpret_cast<void*>(answer), &answers.speed, sizeof answers.speed);
            break;
        case kQueryBusyLimit:
            put(answers.busyLimit);
            break;
        case kQueryKeepOpen:
            put(answers.keepDecoderOpen ? 1 : 0);
            break;
        default:
            break;
    }
}

int OverlayMask::Get(int item) const {
    // Masking with 31 keeps the shift below 32: item 33 maps to bit 1 and -1 to bit 31.
    const uint32_t bit = 1u << (static_cast<uint32_t>(item) & 31);
    return (m_hidden.load() & bit) == 0 ? 1 : 0;
}

OverlayMask::IconsOff OverlayMask::Set(int item, int on) {
    constexpr uint32_t kAllButStream = 0x3E;
    constexpr uint32_t kAll = 0x3F;
    IconsOff off;
    // Items 6 and above act on all of them. On shows items 1 to 5 and leaves the stream line's bit
    // as it is. Off hides all six and reports both icons off.
    if (item >= 6) {
        if (on != 0) {
            m_hidden &= ~kAllButStream;
        } else {
            m_hidden |= kAll;
            off = {true, true};
        }
        return off;
    }
    const uint32_t bit = 1u << (static_cast<uint32_t>(item) & 31);
    if (on != 0) {
        m_hidden &= ~bit;
    } else {
        m_hidden |= bit;
        // Only hiding the speaker or microphone item reports an icon to turn off.
        off = {item == kAudioIcon, item == kMicIcon};
    }
    return off;
}

OverlayLine NotLiveLine() {
    return ToLine(kNotLiveText);
}

void LiveWatch::Start(uint64_t drawn, uint64_t nowMs) {
    // The count at the start is the baseline, so no mark is given before a first new picture.
    m_startDrawn = m_lastDrawn = drawn;
    m_lastChangeMs = nowMs;
    m_marked = false;
}

bool LiveWatch::Tick(uint64_t drawn, uint64_t nowMs) {
    // Any new picture restarts the wait and clears the mark.
    if (drawn != m_lastDrawn) {
        m_lastDrawn = drawn;
        m_lastChangeMs = nowMs;
        m_marked = false;
        return false;
    }
    // Before the first picture the window shows its "connecting" picture: nothing to mark.
    if (m_marked || drawn == m_startDrawn ||
        nowMs - m_lastChangeMs < static_cast<uint64_t>(std::max(m_timing.notLiveAfterMs, 0))) {
        return false;
    }
    m_marked = true;
    return true;
}

OverlayLine EventLine(const OverlayMask& mask, const ChannelFigures& channel) {
    // With recording shown and media recorded, plus motion, the line reads "EVENT : RecMot".
    std::string text = "EVENT : ";
    if (mask.Shown(OverlayMask::kRecording) && channel.recordedMedia != 0) {
        text += "Rec";
    }
    if (mask.Shown(OverlayMask::kEvents)) {
        text += channel.motion != 0 ? "Mot" : "";
        text += channel.sensor != 0 ? "Sen" : "";
        text += channel.relay != 0 ? "Rel" : "";
    }
    return ToLine(text);
}

OverlayLine StreamLine(const OverlayMask& mask, const ChannelFigures& channel) {
    if (!mask.Shown(OverlayMask::kStreamLine)) {
        return {};
    }
    char text[kOverlayLineChars];
    // The picture size holds the width in its high 16 bits and the height in its low 16 bits, so
    // 0x050002D0 reads "1280X720". The bit rate is shifted right by 10, which divides it by 1024.
    std::snprintf(
        text, sizeof text, "%dX%d,%dfps,%dKbps", static_cast<int>(channel.pictureSize >> 16),
        static_cast<int>(channel.pictureSize & 0xFFFF), static_cast<int>(channel.framesPerSecond),
        static_cast<int>(channel.bitsPerSecond >> 10));
    return ToLine(text);
}

}  // namespace control
