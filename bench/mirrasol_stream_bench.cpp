// N camera streams received at once through libmirrasol, as the desktop viewer plays them:
// frames and bytes counted, video timestamp steps over 1.5 frames counted as loss, then the
// process's CPU time over the window. Sees nothing but the public header. Beside stream_bench
// (libtolvane) on the same stream, both libraries' receive paths show their cost.
//
//   mirrasol_stream_bench --url rtsp://127.0.0.1:PORT/path [--streams N] [--seconds D] [--fps F]
//
// Prints key=value lines with the names stream_bench uses.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "mirrasol.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "mirrasol_stream_bench: %s\n"
                 "usage: mirrasol_stream_bench --url rtsp://127.0.0.1:PORT/path [--streams N] "
                 "[--seconds D] [--fps F]\n",
                 why);
    std::exit(2);
}

// Holds one connection's counters. The atomics are read by main while the frame thread writes
// them; started and lastTimestamp belong to the frame thread alone. inWindow points at main's
// flag, which every stream shares.
struct Stream {
    // Expected timestamp step per frame on a 90 kHz clock. The default of 3000 fits 30 fps, and
    // main overwrites it from --fps.
    uint32_t interval = 3000;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> windowFrames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<bool>* inWindow = nullptr;
    // Frame thread only.
    bool started = false;
    uint32_t lastTimestamp = 0;

    // Receives the library's media callback with every argument behind a void pointer; user is the
    // Stream given to the socket.
    static void OnMedia(void* user, void* kind, void* data, void* length, void*) {
        auto* self = static_cast<Stream*>(user);
        // A kind other than 0 carries no frame and is ignored.
        if (*static_cast<int*>(kind) != 0) {
            return;
        }
        // Copying the header out, rather than casting, avoids reading through a misaligned pointer
        // into the library's buffer.
        MEDIA_FRAME_HEADER header;
        std::memcpy(&header, data, sizeof header);
        // Only video (medium 2) is counted, so audio neither adds to frames and bytes nor breaks
        // the timestamp sequence.
        if (header.medium != 2) {
            return;
        }
        self->frames.fetch_add(1, std::memory_order_relaxed);
        self->bytes.fetch_add(static_cast<uint64_t>(*static_cast<int*>(length)),
                              std::memory_order_relaxed);
        if (self->inWindow->load(std::memory_order_relaxed)) {
            self->windowFrames.fetch_add(1, std::memory_order_relaxed);
        }
        const auto timestamp = static_cast<uint32_t>(header.timestamp);
        if (self->started) {
            // Unsigned subtraction survives a 32-bit wrap, and the signed cast makes a backward
            // step negative so it is never taken as loss.
            const auto step = static_cast<int32_t>(timestamp - self->lastTimestamp);
            // A loss is counted when the step exceeds 1.5 intervals. With interval 3000, a step of
            // 9000 gives 18000 > 9000 and adds lround(3) - 1 = 2 lost frames; a step of exactly
            // 4500 adds none.
            if (step * 2 > static_cast<int64_t>(self->interval) * 3) {
                self->lost.fetch_add(
                    static_cast<uint64_t>(std::lround(static_cast<double>(step) / self->interval) -
                                          1),
                    std::memory_order_relaxed);
            }
        }
        // The first frame only seeds lastTimestamp, since there is no earlier frame to measure a
        // step from.
        self->started = true;
        self->lastTimestamp = timestamp;
    }

    // Last, so it goes first: no frame arrives into a stream being taken apart.
    std::unique_ptr<CSocketRtsp> socket;
};

}  // namespace

int main(int argc, char** argv) {
    const bench::StreamOptions options = bench::ParseStreamOptions(argc, argv, true, &Usage);
    if (options.mode != "interleaved") {
        Usage("Mirrasol receives interleaved only");
    }
    // Resident size is taken before any connection so that base_rss_kb excludes the streams.
    const long baseRssKb = bench::StatusKb("VmRSS");
    std::atomic<bool> inWindow{false};
    std::vector<std::unique_ptr<Stream>> streams;
    int connected = 0;
    const auto connectStart = Clock::now();
    for (int i = 0; i < options.streams; ++i) {
        auto stream = std::make_unique<Stream>();
        // At --fps 25 this is 90000 / 25 = 3600 ticks per frame.
        stream->interval = static_cast<uint32_t>(std::lround(90000 / options.fps));
        stream->inWindow = &inWindow;
        stream->socket = std::make_unique<CSocketRtsp>(stream.get(), &Stream::OnMedia);
        stream->socket->SETVIEWER();
        std::string host = options.url.host, user, password, path = options.url.path;
        // Only a return of 1 counts as connected. A failed stream is still kept, its counters stay
        // at zero, and it makes the exit status 1.
        if (stream->socket->CONNECT(host.data(), options.url.port, user.data(), password.data(),
                                    path.data()) == 1) {
            ++connected;
        } else {
            unsigned long code = 0;
            char text[256] = {};
            stream->socket->GETERROR(&code, text);
            std::fprintf(stderr, "stream %d: connect failed: %lu %s\n", i, code, text);
        }
        streams.push_back(std::move(stream));
    }
    const double connectSeconds =
        std::chrono::duration<double>(Clock::now() - connectStart).count();

    const double windowCpuStart = bench::CpuSeconds();
    const auto windowStart = Clock::now();
    // Frames that arrive between these two stores add to window_frames; frames, bytes and lost
    // cover the whole run, including the time spent connecting.
    inWindow = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    inWindow = false;
    const double windowCpu = bench::CpuSeconds() - windowCpuStart;
    const double windowSeconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
    const long peakRssKb = bench::StatusKb("VmHWM");
    uint64_t frames = 0, windowFrames = 0, bytes = 0, lost = 0;
    for (auto& stream : streams) {
        // Each socket is closed before its counters are read so no callback changes them during
        // the sum.
        stream->socket->CLOSE();
        frames += stream->frames;
        windowFrames += stream->windowFrames;
        bytes += stream->bytes;
        lost += stream->lost;
    }
    streams.clear();
    std::printf("mode=interleaved\nstreams=%d\nconnected=%d\nconnect_s=%.3f\nwindow_s=%.3f\n",
                options.streams, connected, connectSeconds, windowSeconds);
    std::printf("frames=%llu\nwindow_frames=%llu\nmbytes=%.2f\nframes_lost=%llu\n",
                static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(windowFrames), static_cast<double>(bytes) / 1e6,
                static_cast<unsigned long long>(lost));
    // cpu_s is all CPU time so far, connection and teardown included; window_cpu_s covers only the
    // measured window.
    std::printf("cpu_s=%.3f\nwindow_cpu_s=%.3f\nbase_rss_kb=%ld\npeak_rss_kb=%ld\n",
                bench::CpuSeconds(), windowCpu, baseRssKb, peakRssKb);
    return connected == options.streams ? 0 : 1;
}
