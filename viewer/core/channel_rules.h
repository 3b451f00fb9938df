#pragma once
// The channel's arithmetic, apart from its threads and windows: the letterbox, the event
// caption, the per-second statistics line, the recorder's frame times and the talk-back
// frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "viewer/core/media_frame.h"

namespace viewer {

struct PictureRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const PictureRect&) const = default;
};

// The largest rectangle of the picture's shape centred in a client area of width x height;
// the whole area while the picture's size is unknown.
PictureRect Letterbox(uint32_t clientWidth, uint32_t clientHeight, uint32_t pictureWidth,
                      uint32_t pictureHeight);

struct EventCaptionState {
    uint32_t recordState = 0;  // the recorder's event bits: 0 manual, 1 motion, 2 sensor
    uint32_t motionParameter = 0;
    uint32_t sensorParameter = 0;
    bool relay = false;
};

// "EVENT : " and a letter pair per source: "Cr", "Mr"/"Me", "Sr"/"Se", "Re".
std::string FormatEventCaption(const EventCaptionState& state);

// Counts video frames and payload bytes per whole second of stream time.
class StreamStatistics {
public:
    // For each video frame with its time in ms: the line " %dX%d, %dfps, %04dkbps" when the
    // frame opens a new second and the line is wanted. The counters restart either way.
    std::optional<std::string> OnVideoFrame(uint64_t timeMs, uint32_t width, uint32_t height,
                                            uint32_t payloadBytes, bool wanted);
    void Restart();

private:
    uint64_t m_previousMs = 0;
    uint32_t m_frames = 0;
    uint32_t m_bytes = 0;
};

// Wall times for frames handed to the recorder: at least 30 ms apart, never going back.
class RecordTimeSpacer {
public:
    uint64_t Next(uint64_t nowMs);

private:
    uint64_t m_last = 0;
};

// The 90 kHz RTP time in a video frame's header, in ms.
inline uint64_t VideoTimeMs(uint64_t rtpTime) {
    return rtpTime / 90;
}

// Microphone audio (16-bit mono PCM) as a frame for the talk-back encoder, in the camera's
// talk-back format.
MediaFrame TalkFrame(std::span<const uint8_t> pcm, uint32_t talkRate, uint32_t talkBits,
                     uint32_t talkFourcc);

// A FourCC as the little-endian word the frame headers carry.
constexpr uint32_t FourccWord(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

}  // namespace viewer
