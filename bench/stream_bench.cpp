// N camera streams received at once through libtolvane, as a host plays them: frames counted per
// stream, frames lost estimated from video timestamp steps, then the process's own CPU time and
// peak resident memory, and the largest lag of a frame's delivery behind the stream's own clock
// (a backlog that grows shows there). Sees nothing but the public header, like any host of the
// library.
//
//   stream_bench --url rtsp://127.0.0.1:PORT/path [--streams N] [--seconds D]
//                [--mode interleaved|udp|http] [--fps 30] [--rtp-info FILE]
//
// --rtp-info: the server's RTP-Info of each PLAY reply, one line per stream in connect order
// (camsim --play-log writes it); with it the frames missing before each stream's first delivered
// one are counted too, which the timestamp steps cannot see, and each frame's lag from the
// camera's send: a camera that plays at its pace sends the frame stamped rtptime + k x interval
// k frame intervals after its PLAY reply, so the lag is the frame's arrival at the host's
// callback less that moment (the PLAY reply taken as when CONNECT returned; a file with B-frames
// sends frames up to a few intervals before their stamps say).
//
// Context switches are the process's own (getrusage), over the window: the voluntary ones are
// its threads' wake-ups; the involuntary ones grow with the machine's load.
//
// Prints key=value lines (compare_ffmpeg.sh reads them).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "tolvane.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a viewer keeps per channel.
constexpr size_t kVideoBuffer = 0x100000;
constexpr size_t kAudioBuffer = 32000;
constexpr size_t kMetadataBuffer = 51200;
constexpr uint32_t kVideoClockRate = 90000;

struct Options : bench::StreamOptions {
    unsigned transport = TRANSPORT_INTERLEAVED;
    std::string rtpInfoPath;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "stream_bench: %s\n"
                 "usage: stream_bench --url rtsp://127.0.0.1:PORT/path [--streams N] "
                 "[--seconds D] [--mode interleaved|udp|http] [--fps F] [--rtp-info FILE]\n",
                 why);
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    // --rtp-info is ours alone; the rest is what every stream program takes.
    std::vector<char*> shared{argv[0]};
    std::string rtpInfoPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rtp-info") == 0) {
            if (i + 1 >= argc) {
                Usage("missing value after --rtp-info");
            }
            rtpInfoPath = argv[++i];
        } else {
            shared.push_back(argv[i]);
        }
    }
    Options options{
        bench::ParseStreamOptions(static_cast<int>(shared.size()), shared.data(), true, &Usage),
        TRANSPORT_INTERLEAVED, rtpInfoPath};
    if (options.url.host.size() >= sizeof(CON_OBJ::host)) {
        Usage("the URL must be rtsp://127.x.x.x[:port]/path");
    }
    options.transport = options.mode == "udp"    ? TRANSPORT_UDP
                        : options.mode == "http" ? TRANSPORT_HTTP_TUNNEL
                                                 : TRANSPORT_INTERLEAVED;
    return options;
}

// The first rtptime= of each line: where the server started each PLAY's stream. None when the
// file cannot be read or a line has none.
std::optional<std::vector<uint32_t>> ReadStartTimestamps(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::vector<uint32_t> starts;
    std::string line;
    while (std::getline(file, line)) {
        const size_t at = line.find("rtptime=");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        starts.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + at + 8, nullptr, 10)));
    }
    return starts;
}

// Every thread of the process: its waits (voluntary), and the times it was made to give way.
struct ContextSwitches {
    long voluntary = 0;
    long involuntary = 0;
    static ContextSwitches Now() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

struct HostBuffer {
    explicit HostBuffer(size_t bytes)
        : bytes(std::make_unique_for_overwrite<unsigned char[]>(bytes)), length(bytes) {}
    unsigned char* data() const { return bytes.get(); }
    size_t size() const { return length; }
    std::unique_ptr<unsigned char[]> bytes;
    size_t length;
};

struct Stream {
    // Left unwritten, as a host's frame buffers are: zeroing 1 MiB per stream would add the
    // host's own page faults to the library's cost.
    HostBuffer audio{kAudioBuffer};
    HostBuffer video{kVideoBuffer};
    HostBuffer metadata{kMetadataBuffer};
    uint32_t interval = 3000;  // timestamp units per frame

    // Written by the stream's frame thread, read by the main thread at the end.
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> windowFrames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<int64_t> lastFrameNs{0};
    // Delivery behind the stream's clock, anchored at the first frame (ms); frame thread writes.
    std::atomic<int64_t> maxLagMs{0};
    std::atomic<int64_t> lastLagMs{0};
    std::atomic<bool> connectionLost{false};
    std::atomic<bool>* inWindow = nullptr;
    // Each frame's arrival (steady ns) and timestamp, for the lag from the camera's send; reserved
    // before the stream plays and never grown on the frame thread. Read once the stream is closed.
    struct Arrival {
        int64_t ns;
        uint32_t timestamp;
    };
    std::vector<Arrival> arrivals;

    static void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* self = static_cast<Stream*>(user);
        const uint32_t fourcc = info->word[0];
        if (fourcc == 0) {
            self->connectionLost = true;
            return;
        }
        if (fourcc <= 2) {
            return;  // notices, not frames
        }
        // Only video is asked for, so every frame here steps the video clock.
        self->OnFrame(info->word[1], info->word[2]);
    }

    void OnFrame(uint32_t timestamp, uint32_t length) {
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(length, std::memory_order_relaxed);
        if (inWindow->load(std::memory_order_relaxed)) {
            windowFrames.fetch_add(1, std::memory_order_relaxed);
        }
        // Frames come in decoding order (B-frames step back and forth): steps are taken in
        // presentation order, once a frame has left a small reordering window.
        const int64_t nowNs = Clock::now().time_since_epoch().count();
        lastFrameNs.store(nowNs, std::memory_order_relaxed);
        if (arrivals.size() < arrivals.capacity()) {
            arrivals.push_back({nowNs, timestamp});
        }
        const int64_t extended =
            started ? lastExtended + static_cast<int32_t>(timestamp - lastTimestamp) : 0;
        if (!started) {
            firstFrameNs = nowNs;
            firstTimestamp = timestamp;
        }
        earliestExtended = std::min(earliestExtended, extended);
        // Frames in decoding order may stand a few intervals before their presentation time;
        // a lag that keeps growing is a backlog.
        const int64_t lagMs =
            (nowNs - firstFrameNs) / 1'000'000 - extended * 1000 / kVideoClockRate;
        lastLagMs.store(lagMs, std::memory_order_relaxed);
        if (lagMs > maxLagMs.load(std::memory_order_relaxed)) {
            maxLagMs.store(lagMs, std::memory_order_relaxed);
        }
        started = true;
        lastTimestamp = timestamp;
        lastExtended = extended;
        pending.insert(std::upper_bound(pending.begin(), pending.end(), extended), extended);
        if (pending.size() > kReorderWindow) {
            Step(pending.front());
            pending.erase(pending.begin());
        }
    }

    // Once the stream is closed. Frames still in the window are not judged: what fills their
    // gaps may come later in decoding order, after the close.
    void Flush() { pending.clear(); }

    // Once closed: frames between where the server started this stream and the earliest one
    // delivered, in presentation order. Within a B-frame or two when the stream joined the
    // server's media between key frames.
    uint64_t MissedBeforeFirst(uint32_t serverStart) const {
        if (!started) {
            return 0;
        }
        const uint32_t earliest = firstTimestamp + static_cast<uint32_t>(earliestExtended);
        const int32_t ahead = static_cast<int32_t>(earliest - serverStart);
        return ahead > 0 ? static_cast<uint64_t>(std::lround(static_cast<double>(ahead) / interval))
                         : 0;
    }

    // Main thread: CONNECT returned playing, and CLOSE was called.
    Clock::time_point playedAt{};
    Clock::time_point closedAt{};

private:
    static constexpr size_t kReorderWindow = 16;

    void Step(int64_t presented) {
        if (haveTimestamp) {
            const int64_t step = presented - lastPresented;
            // A step over 1.5 frames means frames went missing; smaller ones are jitter, and
            // one too late for the window (not positive) is not counted.
            if (step * 2 > static_cast<int64_t>(interval) * 3) {
                const long missing = std::lround(static_cast<double>(step) / interval) - 1;
                lost.fetch_add(static_cast<uint64_t>(std::max<long>(missing, 1)),
                               std::memory_order_relaxed);
            }
            if (step <= 0) {
                return;
            }
        }
        haveTimestamp = true;
        lastPresented = presented;
    }

    // Frame thread only.
    bool started = false;
    int64_t firstFrameNs = 0;
    uint32_t firstTimestamp = 0;
    int64_t earliestExtended = 0;
    bool haveTimestamp = false;
    uint32_t lastTimestamp = 0;
    int64_t lastExtended = 0;
    int64_t lastPresented = 0;
    std::vector<int64_t> pending;  // sorted

public:
    // Last, so it goes first: no frame arrives into a stream being taken apart.
    std::unique_ptr<CSocketRtsp> socket;
};

// Each frame's lag (ms) behind the camera's send of it, for a stream whose server started at
// serverStart when CONNECT returned; steady: those sent from a second after PLAY on, when a
// stream's start (its first frame waits for late packets over UDP) is over.
void AddLags(const Stream& stream, uint32_t serverStart, std::vector<double>& lags,
             std::vector<double>& steady) {
    if (stream.playedAt == Clock::time_point{}) {
        return;
    }
    const int64_t playedNs = stream.playedAt.time_since_epoch().count();
    for (const Stream::Arrival& arrival : stream.arrivals) {
        const double sentMs =
            static_cast<int32_t>(arrival.timestamp - serverStart) * 1000.0 / kVideoClockRate;
        const double lag = static_cast<double>(arrival.ns - playedNs) / 1e6 - sentMs;
        lags.push_back(lag);
        if (sentMs >= 1000) {
            steady.push_back(lag);
        }
    }
}

// The median and 99th percentile of values, in ms with one decimal; left as they are when empty.
void Percentiles(std::vector<double>& values, std::string& p50, std::string& p99) {
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double share) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f",
                      values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))]);
        return std::string(text);
    };
    p50 = at(0.5);
    p99 = at(0.99);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const long baseRssKb = bench::StatusKb("VmRSS");
    std::atomic<bool> inWindow{false};

    std::vector<std::unique_ptr<Stream>> streams;
    streams.reserve(static_cast<size_t>(options.streams));
    int connected = 0;
    const auto connectStart = Clock::now();
    for (int i = 0; i < options.streams; ++i) {
        auto stream = std::make_unique<Stream>();
        stream->interval = static_cast<uint32_t>(std::lround(kVideoClockRate / options.fps));
        stream->inWindow = &inWindow;
        stream->arrivals.reserve(static_cast<size_t>(options.fps * (options.seconds + 60)));
        cb_struct callback{};
        callback.user = stream.get();
        callback.fn1 = &Stream::OnNotice;
        stream->socket = std::make_unique<CSocketRtsp>(
            stream->audio.data(), stream->video.data(), stream->metadata.data(), &callback,
            stream->audio.size(), stream->video.size(), stream->metadata.size());
        CON_OBJ con{};
        std::snprintf(con.host, sizeof con.host, "%s", options.url.host.c_str());
        con.port = options.url.port;
        con.timeout = 5;
        con.want_audio = 0;
        con.want_metadata = 0;
        std::vector<char> path(options.url.path.begin(), options.url.path.end());
        path.push_back('\0');
        if (stream->socket->CONNECT(&con, options.transport, path.data(), nullptr) == 1) {
            stream->playedAt = Clock::now();
            ++connected;
        } else {
            unsigned long code = 0;
            char text[256] = {};
            stream->socket->GetError(&code, text);
            std::fprintf(stderr, "stream %d: connect failed: %lu %s\n", i, code, text);
        }
        streams.push_back(std::move(stream));
    }
    const double connectSeconds =
        std::chrono::duration<double>(Clock::now() - connectStart).count();

    const ContextSwitches switchesStart = ContextSwitches::Now();
    const double windowCpuStart = bench::CpuSeconds();
    const auto windowStart = Clock::now();
    inWindow = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    inWindow = false;
    const auto windowEnd = Clock::now();
    const double windowCpu = bench::CpuSeconds() - windowCpuStart;
    const ContextSwitches switchesEnd = ContextSwitches::Now();
    const double windowSeconds = std::chrono::duration<double>(windowEnd - windowStart).count();

    // A stream silent for the last half second stalled (its loss shows no gap yet); shorter
    // silences happen when the server sends in bursts.
    const int64_t stallNs = 500'000'000;
    const long peakRssKb = bench::StatusKb("VmHWM");
    int stalled = 0;
    for (auto& stream : streams) {
        const int64_t last = stream->lastFrameNs;
        if (last == 0 || windowEnd.time_since_epoch().count() - last > stallNs) {
            ++stalled;
        }
        stream->closedAt = Clock::now();
        stream->socket->CLOSE();
        stream->Flush();
    }

    // A camera sends at its own pace: fps x (PLAY to CLOSE) frames a stream, whatever we took.
    double paced = 0;
    for (const auto& stream : streams) {
        if (stream->playedAt != Clock::time_point{}) {
            paced += options.fps *
                     std::chrono::duration<double>(stream->closedAt - stream->playedAt).count();
        }
    }
    // One line per stream that reached PLAY, in order: only when every stream did is the n-th
    // line the n-th stream's.
    std::string missedFirst = "?";
    std::string lagP50 = "?", lagP99 = "?", steadyP50 = "?", steadyP99 = "?";
    size_t lagFrames = 0;
    if (!options.rtpInfoPath.empty() && connected == options.streams) {
        const auto starts = ReadStartTimestamps(options.rtpInfoPath);
        if (starts && starts->size() == streams.size()) {
            uint64_t missed = 0;
            std::vector<double> lags, steady;
            for (size_t i = 0; i < streams.size(); ++i) {
                missed += streams[i]->MissedBeforeFirst((*starts)[i]);
                AddLags(*streams[i], (*starts)[i], lags, steady);
            }
            missedFirst = std::to_string(missed);
            lagFrames = lags.size();
            Percentiles(lags, lagP50, lagP99);
            Percentiles(steady, steadyP50, steadyP99);
        } else {
            std::fprintf(stderr, "stream_bench: %s does not hold one rtptime= line per stream\n",
                         options.rtpInfoPath.c_str());
        }
    }

    uint64_t frames = 0, windowFrames = 0, bytes = 0, lost = 0;
    uint64_t minWindow = UINT64_MAX, maxWindow = 0;
    int lostConnections = 0;
    int64_t maxLag = 0, endLag = 0;
    for (const auto& stream : streams) {
        maxLag = std::max<int64_t>(maxLag, stream->maxLagMs);
        endLag = std::max<int64_t>(endLag, stream->lastLagMs);
        frames += stream->frames;
        bytes += stream->bytes;
        lost += stream->lost;
        windowFrames += stream->windowFrames;
        minWindow = std::min<uint64_t>(minWindow, stream->windowFrames);
        maxWindow = std::max<uint64_t>(maxWindow, stream->windowFrames);
        lostConnections += stream->connectionLost ? 1 : 0;
    }
    streams.clear();
    const double cpu = bench::CpuSeconds();

    std::printf("mode=%s\nstreams=%d\nconnected=%d\nconnect_s=%.3f\nwindow_s=%.3f\n",
                options.mode.c_str(), options.streams, connected, connectSeconds, windowSeconds);
    std::printf(
        "frames=%llu\nwindow_frames=%llu\nwindow_fps_per_stream_min=%.2f\n"
        "window_fps_per_stream_max=%.2f\nmbytes=%.2f\n",
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(windowFrames),
        minWindow / windowSeconds, maxWindow / windowSeconds, static_cast<double>(bytes) / 1e6);
    std::printf("frames_lost=%llu\nstalled_streams=%d\nlost_connections=%d\n",
                static_cast<unsigned long long>(lost), stalled, lostConnections);
    std::printf("frames_missed_first=%s\nframes_paced=%.0f\n", missedFirst.c_str(), paced);
    std::printf("max_lag_ms=%lld\nend_lag_ms=%lld\n", static_cast<long long>(maxLag),
                static_cast<long long>(endLag));
    std::printf("send_lag_p50_ms=%s\nsend_lag_p99_ms=%s\nsend_lag_frames=%zu\n", lagP50.c_str(),
                lagP99.c_str(), lagFrames);
    std::printf("send_lag_steady_p50_ms=%s\nsend_lag_steady_p99_ms=%s\n", steadyP50.c_str(),
                steadyP99.c_str());
    std::printf("window_context_switches=%ld\nwindow_involuntary_switches=%ld\n",
                switchesEnd.voluntary - switchesStart.voluntary,
                switchesEnd.involuntary - switchesStart.involuntary);
    std::printf("cpu_s=%.3f\nwindow_cpu_s=%.3f\nbase_rss_kb=%ld\npeak_rss_kb=%ld\n", cpu, windowCpu,
                baseRssKb, peakRssKb);
    return connected == options.streams ? 0 : 1;
}
