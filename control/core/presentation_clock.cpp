#include "control/core/presentation_clock.h"

namespace control {

PresentationStamp NextPresentationTime(PresentationClock& clock, uint32_t rtp, uint64_t wallMs) {
    const uint64_t r = rtp;
    const bool first = !clock.stamped;
    clock.stamped = true;
    if (clock.based && r >= clock.lastRtp) {
        const uint64_t candidate = clock.basePts + (r - clock.baseRtp) / 90;
        const bool ahead =
            candidate >= clock.lastPts && candidate < clock.lastPts + kMaxPresentationStepMs;
        const bool keepsUp =
            wallMs < kMaxPresentationLagMs || candidate > wallMs - kMaxPresentationLagMs;
        if (ahead && keepsUp) {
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
