/*
 * Maps each 90-kHz RTP stamp to milliseconds from the clock's base by dividing the tick distance
 * by 90: base RTP 1000 at 5000 ms puts RTP 10000 at 5100 ms. A frame that fits no accepted case
 * rebases the clock at wallMs.
 */
#include "control/core/presentation_clock.h"

namespace control {

PresentationStamp NextPresentationTime(PresentationClock& clock, uint32_t rtp, uint64_t wallMs) {
    const uint64_t r = rtp;
    const bool first = !clock.stamped;
    clock.stamped = true;
    const auto keepsUp = [&](uint64_t candidate) {
        // Below 10 s of wall time every candidate passes, which keeps the subtraction from
        // wrapping.
        return wallMs < kMaxPresentationLagMs || candidate > wallMs - kMaxPresentationLagMs;
    };
    if (clock.based && r < clock.lastRtp && r >= clock.baseRtp &&
        clock.lastRtp - r < kMaxPresentationReorderMs * 90) {
        // Stamped, not followed: the next frame still counts from the last one.
        const uint64_t candidate = clock.basePts + (r - clock.baseRtp) / 90;
        if (keepsUp(candidate)) {
            return {candidate, false};
        }
    }
    // A wrapped 32-bit RTP counter falls below both the last and the base stamp and so rebases.
    if (clock.based && r >= clock.lastRtp) {
        const uint64_t candidate = clock.basePts + (r - clock.baseRtp) / 90;
        const bool ahead =
            candidate >= clock.lastPts && candidate < clock.lastPts + kMaxPresentationStepMs;
        if (ahead && keepsUp(candidate)) {
            clock.lastRtp = r;
            clock.lastWall = wallMs;
            clock.lastPts = candidate;
            return {candidate, false};
        }
    }
    clock.based = true;
    clock.baseRtp = clock.lastRtp = r;
    clock.basePts = clock.lastPts = clock.lastWall = wallMs;
    return {wallMs, !first};
}

}  // namespace control
