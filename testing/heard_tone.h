#pragma once
// What a recording of a played tone shows, judged the way an ear would: its pitch over the
// stretches that sound, and apart from it how much of the recording was silent. Under load a
// player may underrun; the gaps are silence, and counting them into the pitch would make a
// correct tone read lower.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace testing_support {

struct HeardTone {
    double rms = 0;          // over every sample
    double soundingRms = 0;  // over the windows that sound
    double hertz = 0;        // from the zero crossings inside the sounding stretches
    double silentShare = 0;  // of the 10-ms windows, those that are silent
};

inline HeardTone Hear(std::span<const int> samples, int rate, double silentBelow = 300.0) {
    HeardTone tone;
    const size_t window = std::max<size_t>(1, static_cast<size_t>(rate) / 100);
    const size_t windows = samples.size() / window;
    if (windows == 0) {
        return tone;
    }
    double sum = 0;
    double soundingSum = 0;
    size_t sounding = 0;
    std::vector<bool> sounds(windows);
    for (size_t w = 0; w < windows; ++w) {
        double energy = 0;
        for (size_t i = w * window; i < (w + 1) * window; ++i) {
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        sum += energy;
        sounds[w] = std::sqrt(energy / static_cast<double>(window)) >= silentBelow;
        if (sounds[w]) {
            soundingSum += energy;
            ++sounding;
        }
    }
    tone.rms = std::sqrt(sum / static_cast<double>(windows * window));
    tone.silentShare = static_cast<double>(windows - sounding) / static_cast<double>(windows);
    if (sounding == 0) {
        return tone;
    }
    tone.soundingRms = std::sqrt(soundingSum / static_cast<double>(sounding * window));
    // Half periods: the distances between crossings that both lie in sounding windows and are
    // not broken by a gap (a gap's edges make one long distance, dropped as over twice the
    // median).
    std::vector<size_t> halves;
    size_t last = 0;
    bool haveLast = false;
    for (size_t i = 1; i < windows * window; ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0)) {
            continue;
        }
        if (!sounds[i / window] || !sounds[(i - 1) / window]) {
            haveLast = false;
            continue;
        }
        if (haveLast) {
            halves.push_back(i - last);
        }
        last = i;
        haveLast = true;
    }
    if (halves.empty()) {
        return tone;
    }
    std::vector<size_t> sorted = halves;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const size_t median = sorted[sorted.size() / 2];
    double total = 0;
    size_t counted = 0;
    for (size_t half : halves) {
        if (half <= 2 * median) {
            total += static_cast<double>(half);
            ++counted;
        }
    }
    tone.hertz = static_cast<double>(rate) / (2.0 * total / static_cast<double>(counted));
    return tone;
}

// From 16-bit little-endian bytes, count samples starting at sample from.
inline HeardTone HearS16(const std::vector<uint8_t>& bytes, size_t from, size_t count, int rate) {
    std::vector<int> samples;
    for (size_t i = from; i < from + count && 2 * i + 1 < bytes.size(); ++i) {
        samples.push_back(static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return Hear(samples, rate);
}

}  // namespace testing_support
