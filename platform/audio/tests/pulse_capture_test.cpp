// Capture from a private sound server's sine source (440 Hz, never the user's microphone): whole
// chunks of the asked size at the pace the format sets, holding the sine, and no chunk or thread
// left once Stop has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/audio/capture.h"
#include "testing/private_pulse.h"
#include "testing/test_process.h"

namespace platform::audio {
namespace {

using testing_support::PrivatePulse;
using testing_support::ThreadCount;
using testing_support::WaitUntil;

// The tone the private server's source plays; the measured frequency must land within 5 % of it.
constexpr double kSineHz = 440.0;

// Filled by the capture callback and read by the test body, so both sides take mutex; times[i] is
// when chunks[i] arrived.
struct Collected {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<std::chrono::steady_clock::time_point> times;

    size_t Count() {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
};

// Centred sample values of every chunk, in order.
std::vector<double> Samples(const std::vector<std::vector<uint8_t>>& chunks, uint32_t bits) {
    std::vector<double> samples;
    for (const auto& chunk : chunks) {
        // 8-bit PCM is unsigned with silence at 128, so 128 maps to 0; other widths are read as
        // signed 16-bit little-endian pairs, and an odd trailing byte of a chunk is dropped.
        if (bits == 8) {
            for (uint8_t byte : chunk) {
                samples.push_back(static_cast<double>(byte) - 128.0);
            }
        } else {
            for (size_t i = 0; i + 1 < chunk.size(); i += 2) {
                samples.push_back(static_cast<int16_t>(chunk[i] | (chunk[i + 1] << 8)));
            }
        }
    }
    return samples;
}

// Estimates the tone from sign changes: a sine crosses zero twice per cycle, so Hz = crossings / 2
// × rate / samples; 8000 samples at 8000 Hz with 880 crossings give 440.
double Frequency(const std::vector<double>& samples, uint32_t rate) {
    size_t crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    return static_cast<double>(crossings) / 2.0 * rate / static_cast<double>(samples.size());
}

struct Case {
    const char* name;
    CaptureFormat format;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PulseCaptureTest : public ::testing::TestWithParam<Case> {
protected:
    // A server that did not come up fails the test with its log before any capture is tried.
    void SetUp() override { ASSERT_TRUE(m_pulse.Ready()) << m_pulse.Log(); }
    PrivatePulse m_pulse;
};

TEST_P(PulseCaptureTest, WholeChunksOfTheSineAtTheFormatsPaceAndNoneAfterStop) {
    const CaptureFormat format = GetParam().format;
    // Taken before the device opens, so the final wait shows that the capture's threads have
    // ended.
    const size_t threadsBefore = ThreadCount();
    auto device = OpenPulseCapture("camsuite capture test");
    ASSERT_NE(device, nullptr);
    Collected got;
    // Copies each chunk and stamps its arrival under the shared lock.
    auto stream = device->Start(format, [&](std::span<const uint8_t> chunk) {
        std::lock_guard lock(got.mutex);
        got.chunks.emplace_back(chunk.begin(), chunk.end());
        got.times.push_back(std::chrono::steady_clock::now());
    });
    ASSERT_NE(stream, nullptr);
    constexpr size_t kChunks = 12;
    // Twelve chunks leave at least seven intervals for the pace check after the skipped first
    // ones.
    ASSERT_TRUE(WaitUntil([&] { return got.Count() >= kChunks; }));
    stream->Stop();
    // Count at Stop; after the stream and device are destroyed the count must still be this, so no
    // chunk arrives after Stop returns.
    const size_t atStop = got.Count();

    std::lock_guard lock(got.mutex);
    for (const auto& chunk : got.chunks) {
        // Every chunk must be exactly the asked size, including the first and the last.
        ASSERT_EQ(chunk.size(), format.chunkBytes);
    }
    // Skip the first chunks: the server may hand over what it held before the stream ran.
    const double chunkMs =
        1000.0 * format.chunkBytes / (format.bitsPerSample / 8) / format.sampleRate;
    // chunkMs is the audio one chunk holds, for Talkback8k16 1000 × 2000 / 2 / 8000 = 125 ms; the
    // span from chunk 4 to the last covers size − 5 intervals.
    const auto span = got.times.back() - got.times[4];
    const double averageMs =
        std::chrono::duration<double, std::milli>(span).count() / (got.times.size() - 5);
    // Only a lower bound: chunks arriving much faster than real time would mean delivery is not
    // paced by the format.
    EXPECT_GT(averageMs, chunkMs * 0.6);

    const std::vector<double> samples = Samples(got.chunks, format.bitsPerSample);
    double peak = 0;
    for (double sample : samples) {
        peak = std::max(peak, std::abs(sample));
    }
    // A silent or near-silent stream fails here; the thresholds are in sample units, 8 of 128 for
    // 8-bit and 2000 of 32768 for 16-bit.
    EXPECT_GT(peak, format.bitsPerSample == 8 ? 8.0 : 2000.0);
    // Within 5 %: 418 to 462 Hz.
    EXPECT_NEAR(Frequency(samples, format.sampleRate), kSineHz, kSineHz * 0.05);

    stream.reset();
    device.reset();
    // Destroying the stream and device must not have added any chunk beyond those counted at Stop.
    EXPECT_EQ(got.chunks.size(), atStop);
    // Waits for the thread count to return to its level before OpenPulseCapture, so no capture
    // thread outlives the device.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; }));
}

// The name generator turns each Case name into the test's suffix; the second and third cases take
// their chunk size from CaptureFormat::EighthSecondBytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, PulseCaptureTest,
    ::testing::Values(
        Case{"Talkback8k16", {8000, 16, 2000}},
        Case{"EighthSecond16k16", {16000, 16, CaptureFormat::EighthSecondBytes(16000, 16)}},
        Case{"EighthSecond8k8", {8000, 8, CaptureFormat::EighthSecondBytes(8000, 8)}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::audio
