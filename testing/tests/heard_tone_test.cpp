#include "testing/heard_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace testing_support {
namespace {

// A tone as a player under load plays it: stretches of sound with silent gaps between them.
std::vector<int> ToneWithGaps(double hertz, int rate, double seconds, int soundMs, int gapMs) {
    std::vector<int> samples;
    const size_t total = static_cast<size_t>(seconds * rate);
    const size_t cycle = static_cast<size_t>((soundMs + gapMs) * rate / 1000);
    const size_t sound = static_cast<size_t>(soundMs * rate / 1000);
    for (size_t i = 0; i < total; ++i) {
        const bool sounding = cycle == 0 || i % cycle < sound;
        samples.push_back(sounding ? static_cast<int>(8000 * std::sin(2 * M_PI * hertz * i / rate))
                                   : 0);
    }
    return samples;
}

TEST(HeardTone, GapsAreCountedApartFromThePitch) {
    struct Case {
        int soundMs;
        int gapMs;
        double silent;
    };
    for (const Case c : {Case{1000, 0, 0.0}, Case{70, 30, 0.3}, Case{40, 60, 0.6}}) {
        SCOPED_TRACE(c.gapMs);
        const HeardTone tone = Hear(ToneWithGaps(440.0, 8000, 2.0, c.soundMs, c.gapMs), 8000);
        EXPECT_NEAR(tone.hertz, 440.0, 4.0);
        EXPECT_NEAR(tone.silentShare, c.silent, 0.03);
        EXPECT_NEAR(tone.soundingRms, 8000 / std::sqrt(2.0), 200.0);
    }
    const HeardTone quiet = Hear(std::vector<int>(8000, 3), 8000);
    EXPECT_EQ(quiet.silentShare, 1.0);
    EXPECT_EQ(quiet.hertz, 0.0);
    EXPECT_LT(quiet.rms, 50.0);
}

}  // namespace
}  // namespace testing_support
