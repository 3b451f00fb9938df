#pragma once
// Presentation times of video frames in milliseconds: the 90-kHz RTP clock carried forward
// from a base, restarted at the wall clock whenever it jumps ahead, steps back or lags. A frame
// shortly before the last one (a B-frame, sent after the later picture it refers to) keeps its
// own time between the base and the last.
#include <cstdint>

namespace control {

struct PresentationClock {
    bool based = false;
    bool stamped = false;  // a frame has been stamped since the last reset
    uint64_t basePts = 0;
    uint64_t baseRtp = 0;
    uint64_t lastPts = 0;
    uint64_t lastRtp = 0;
    uint64_t lastWall = 0;
};

struct PresentationStamp {
    uint64_t ptsMs = 0;
    bool restarted = false;  // never on the first frame after a reset
};

inline constexpr uint64_t kMaxPresentationStepMs = 5000;
inline constexpr uint64_t kMaxPresentationLagMs = 10000;
// How far a reordered frame may lie before the last one; further back is a new time line.
inline constexpr uint64_t kMaxPresentationReorderMs = 2000;

PresentationStamp NextPresentationTime(PresentationClock& clock, uint32_t rtp, uint64_t wallMs);

}  // namespace control
