/*
 * Window-free helpers for the channel. They fit a picture into a window while keeping its shape,
 * build the event caption, produce per-second frame and bit-rate lines, space out the recorder's
 * timestamps, and wrap microphone PCM as an audio frame. StreamStatistics and RecordTimeSpacer
 * keep only their own counters between calls.
 */
#include "viewer/core/channel_rules.h"

#include <cstdio>

namespace viewer {

PictureRect Letterbox(uint32_t clientWidth, uint32_t clientHeight, uint32_t pictureWidth,
                      uint32_t pictureHeight) {
    const int w = static_cast<int>(clientWidth);
    const int h = static_cast<int>(clientHeight);
    if (pictureWidth == 0 || pictureHeight == 0) {
        return {0, 0, w, h};
    }
    // 64-bit products: a 4K picture in a 4K window overflows 32 bits.
    const uint64_t c = uint64_t{pictureHeight} * clientWidth / pictureWidth;
    if (c > clientHeight) {
        // In that example the width at full height is 640*400/480 = 533, centred at x =
        // (800-533)/2 = 133, giving {133, 0, 666, 400}.
        const int p = static_cast<int>(uint64_t{pictureWidth} * clientHeight / pictureHeight);
        if (p < w) {
            const int x = (w - p) / 2;
            return {x, 0, x + p, h};
        }
        return {0, 0, p, h};
    }
    if (c < clientHeight) {
        const int y = (h - static_cast<int>(c)) / 2;
        return {0, y, w, y + static_cast<int>(c)};
    }
    return {0, 0, w, h};
}

std::string FormatEventCaption(const EventCaptionState& state) {
    std::string text = "EVENT : ";
    if (state.recordState & 1u) {
        text += "Cr";
    }
    if (state.recordState & 2u) {
        text += "Mr";
    } else if (state.motionParameter != 0) {
        text += "Me";
    }
    if (state.recordState & 4u) {
        text += "Sr";
    } else if (state.sensorParameter != 0) {
        text += "Se";
    }
    if (state.relay) {
        text += "Re";
    }
    return text;
}

std::optional<std::string> StreamStatistics::OnVideoFrame(uint64_t timeMs, uint32_t width,
                                                          uint32_t height, uint32_t payloadBytes,
                                                          bool wanted) {
    std::optional<std::string> line;
    // A frame in a different whole second from the previous one closes the count. The line reports
    // the previous second's frames and bytes with this frame's size; for example, 128000 bytes
    // gives (128000*8)>>10 = 1000 kbps.
    if (m_previousMs / 1000 != timeMs / 1000) {
        if (wanted) {
            char text[96];
            std::snprintf(text, sizeof text, " %dX%d, %dfps, %04dkbps", static_cast<int>(width),
                          static_cast<int>(height), static_cast<int>(m_frames),
                          static_cast<int>((m_bytes * 8u) >> 10));
            line = text;
        }
        m_frames = 0;
        m_bytes = 0;
    }
    m_previousMs = timeMs;
    m_bytes += payloadBytes;
    ++m_frames;
    return line;
}

void StreamStatistics::Restart() {
    m_previousMs = 0;
    m_frames = 0;
    m_bytes = 0;
}

uint64_t RecordTimeSpacer::Next(uint64_t nowMs) {
    constexpr uint64_t kSpacingMs = 30;
    // With a last time of 1000, a call at 1010 gives 1030, while a call at 1050 gives 1050.
    const uint64_t at = nowMs < m_last + kSpacingMs ? m_last + kSpacingMs : nowMs;
    m_last = at;
    return at;
}

MediaFrame TalkFrame(std::span<const uint8_t> pcm, uint32_t talkRate, uint32_t talkBits,
                     uint32_t talkFourcc) {
    MediaFrame frame;
    frame.medium = FrameMedium::kAudio;
    frame.SetKey(true);
    frame.fourcc = FourccWord("g711");
    frame.audio.rate = static_cast<uint16_t>(talkRate);
    frame.audio.format = static_cast<uint16_t>(talkBits);
    frame.audio.channels = 1;
    // The fourcc is always "g711"; law is 1 only when the camera's talk-back fourcc is PCMU, and 0
    // for any other.
    frame.audio.law = talkFourcc == FourccWord("PCMU") ? 1 : 0;
    frame.payload = pcm;
    return frame;
}

}  // namespace viewer
