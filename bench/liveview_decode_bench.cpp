// The video window's work without the window: N connections to one camera, each through the
// control's connection and playback pipeline as the window opens them (the same settings and
// answers), every picture decoded and then dropped, nothing converted, scaled or shown. What
// liveview_compare.sh puts beside `ffmpeg -threads 1 -i URL -an -f null -` (FFmpeg's receive and
// decode on one thread, pictures dropped), so that neither side's drawing is counted.
//
//   liveview_decode_bench --url rtsp://127.0.0.1:PORT/PATH [--streams N] [--seconds S]
//
// From the moment every stream has given a picture, for S seconds: the process's CPU (getrusage)
// and the frames received and pictures decoded. Prints one line of key=value pairs; when not
// every stream gave a picture within 60 s, none, and ends with status 1.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "control/core/cnet_parlow.h"
#include "control/core/codec_globals.h"
#include "control/core/live_view_rules.h"
#include "control/core/media_pipeline.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLiveWait = std::chrono::seconds(60);

// One stream: frames go from the connection into the pipeline; pictures are counted and dropped.
class Stream final : private control::CameraOwner, private control::PipelineOwner {
public:
    bool Open(const bench::StreamUrl& url) {
        const auto settings = control::LiveViewSettings({url.host, url.port, 80, "", "", url.path});
        if (!settings) {
            return false;
        }
        if (m_pipeline.Start(0) != 0) {
            m_pipeline.SetOwner(this, L"liveview_decode_bench");
        }
        m_connection = std::make_unique<control::Cnet_parlow>();
        m_connection->SetOwner(this);
        if (m_connection->Open(*settings) == 0) {
            m_connection->Close();
            m_connection.reset();
            m_pipeline.Stop();
            return false;
        }
        return true;
    }

    void Close() {
        if (m_connection) {
            m_connection->Close();
            m_connection.reset();
        }
        m_pipeline.Stop();
    }

    uint64_t Frames() const { return m_frames.load(); }
    uint64_t Pictures() const { return m_pictures.load(); }

private:
    void OnFrame(uint32_t channel, const control::MediaFrame& frame) override {
        if (channel != 0) {
            return;
        }
        if (frame.IsAudio()) {
            m_pipeline.PushAudio(frame);
        } else {
            m_frames.fetch_add(1, std::memory_order_relaxed);
            m_pipeline.PushVideo(frame);
        }
    }
    void OnConnectResult(uint32_t, const control::CameraStatusBlock&) override {}
    void OnReconnectResult(uint32_t, const control::CameraStatusBlock&) override {}
    void OnConnectError(uint32_t, uint32_t, std::string_view text) override {
        std::fprintf(stderr, "liveview_decode_bench: %.*s\n", static_cast<int>(text.size()),
                     text.data());
    }
    void OnPictureSize(uint32_t, uint32_t) override {}
    void OnFrameRate(uint32_t, uint32_t) override {}
    void OnBitRate(uint32_t, uint32_t) override {}
    void OnCodec(uint32_t, uint32_t) override {}
    void OnMotion(uint32_t, uint32_t) override {}
    void OnSensor(uint32_t, uint32_t) override {}
    void OnRelay(uint32_t, uint32_t) override {}

    bool ClockMode(uint32_t) override { return control::kWindowPipelineAnswers.clockMode; }
    bool KeyFramesOnly(uint32_t) override { return control::kWindowPipelineAnswers.keyFramesOnly; }
    bool DecodeOn(uint32_t) override { return control::kWindowPipelineAnswers.decodeOn; }
    double PlaySpeed(uint32_t) override { return control::kWindowPipelineAnswers.speed; }
    uint32_t BusyLimit(uint32_t) override { return control::kWindowPipelineAnswers.busyLimit; }
    bool KeepDecoderOpen(uint32_t) override {
        return control::kWindowPipelineAnswers.keepDecoderOpen;
    }
    void OnAudio(uint32_t, const media::PcmBlock&, uint32_t) override {}
    void OnPicture(uint32_t, const media::PictureDesc&, uint32_t) override {
        m_pictures.fetch_add(1, std::memory_order_relaxed);
    }

    control::CMediaPipeline m_pipeline;
    std::unique_ptr<control::Cnet_camera> m_connection;
    std::atomic<uint64_t> m_frames{0};
    std::atomic<uint64_t> m_pictures{0};
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "liveview_decode_bench: %s\nusage: liveview_decode_bench --url "
                 "rtsp://127.0.0.1:PORT/PATH [--streams N] [--seconds S]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::StreamOptions options = bench::ParseStreamOptions(argc, argv, false, &Usage);
    if (!control::CodecGlobalsInit()) {
        std::fprintf(stderr, "liveview_decode_bench: no decoders\n");
        return 1;
    }
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < options.streams; ++i) {
        streams.push_back(std::make_unique<Stream>());
        if (!streams.back()->Open(options.url)) {
            std::fprintf(stderr, "liveview_decode_bench: stream %d did not open\n", i);
            return 1;
        }
    }
    // The same event as the window's bench: every stream has given a picture.
    const auto liveBy = Clock::now() + kLiveWait;
    auto allLive = [&] {
        return std::all_of(streams.begin(), streams.end(),
                           [](const auto& s) { return s->Pictures() > 0; });
    };
    while (!allLive() && Clock::now() < liveBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!allLive()) {
        std::fprintf(stderr, "liveview_decode_bench: not every stream went live within 60 s\n");
        for (auto& s : streams) {
            s->Close();
        }
        control::CodecGlobalsExit();
        return 1;
    }
    std::vector<uint64_t> frames0, pictures0;
    for (const auto& s : streams) {
        frames0.push_back(s->Frames());
        pictures0.push_back(s->Pictures());
    }
    const double cpu0 = bench::CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    const double cpu = bench::CpuSeconds() - cpu0;
    uint64_t frames = 0, pictures = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        frames += streams[i]->Frames() - frames0[i];
        pictures += streams[i]->Pictures() - pictures0[i];
    }
    for (auto& s : streams) {
        s->Close();
    }
    control::CodecGlobalsExit();
    std::printf(
        "streams=%d seconds=%.1f cpu_s=%.2f cpu_per_stream_pct=%.1f frames=%llu pictures=%llu\n",
        options.streams, options.seconds, cpu, 100.0 * cpu / options.seconds / options.streams,
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(pictures));
    return 0;
}
