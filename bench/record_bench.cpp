// The AVI recorder beside `ffmpeg -c copy` into AVI on the same frames: a 1080p30 H.264 stream
// at 8 Mbit/s with 8-kHz mu-law audio, recorded as fast as it can be fed. Prints CPU time and
// bytes written for both. Run by hand on a release build:
//   record_bench [seconds] [rounds]
//
// A whole run charges FFmpeg its process start, library loads and the parse of raw H.264 (the
// recorder is handed frames already split), so each side is also run on the first frame alone
// and the marginal cost, (whole - first frame) / (frames - 1), is what compares like with like.
// The least of `rounds` runs is kept for each figure.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/core/avi_recorder.h"
#include "media/codec_g711.h"
#include "stream_records.h"
#include "testing/video_fixtures.h"

namespace {

using testing_support::Bytes;

double CpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::vector<uint8_t> WithHeader(MEDIA_FRAME_HEADER h, const uint8_t* payload, size_t n) {
    std::vector<uint8_t> f(sizeof h + n);
    std::memcpy(f.data(), &h, sizeof h);
    std::memcpy(f.data() + sizeof h, payload, n);
    return f;
}

class SilentOwner final : public control::RecorderOwner {
    void OnRecordStarted(uint32_t) override {}
    void OnRecordFileDone(uint32_t, const std::string&) override {}
    void OnRecordProgress(uint32_t, uint64_t, uint32_t) override {}
    void OnRecordEnded(uint32_t, uint64_t, uint32_t, const std::string&) override {}
};

struct Cost {
    double cpuMs = 0;
    uint64_t bytes = 0;
    bool ok = false;
};

// The recorder on the first `count` records, into a fresh folder.
Cost RecordOurs(const std::vector<std::vector<uint8_t>>& records, size_t count,
                const std::string& folder) {
    std::filesystem::remove_all(folder);
    control::AviRecorder recorder;
    control::RecordSettings record;
    record.folder = folder;
    record.progressBase = 0x6400000;
    SilentOwner owner;
    Cost cost;
    const double cpu0 = CpuMs(RUSAGE_SELF);
    if (recorder.Start(control::CAMERA_SETTINGS{}, &owner, record) != 1) {
        return cost;
    }
    for (size_t i = 0; i < count; ++i) {
        recorder.RecordFrame(records[i].data(), records[i].size());
    }
    recorder.Stop();
    cost.cpuMs = CpuMs(RUSAGE_SELF) - cpu0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        cost.bytes += e.file_size();
    }
    cost.ok = true;
    return cost;
}

// One `ffmpeg -c copy` process on raw H.264 and mu-law files; its CPU from RUSAGE_CHILDREN.
Cost RecordFfmpeg(const std::string& video, const std::string& audio, const std::string& out) {
    Cost cost;
    const double child0 = CpuMs(RUSAGE_CHILDREN);
    cost.ok =
        testing_support::RunCommand("ffmpeg -nostdin -v error -y -f h264 -framerate 30 -i '" +
                                    video + "' -f mulaw -ar 8000 -i '" + audio +
                                    "' -map 0:v -map 1:a -c:v copy -c:a pcm_s16le '" + out + "'");
    cost.cpuMs = CpuMs(RUSAGE_CHILDREN) - child0;
    cost.bytes = cost.ok ? std::filesystem::file_size(out) : 0;
    return cost;
}

template <typename Run>
Cost Least(int rounds, Run run) {
    Cost best = run();
    for (int i = 1; i < rounds; ++i) {
        const Cost next = run();
        if (next.ok && (!best.ok || next.cpuMs < best.cpuMs)) {
            best = next;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    testing_support::ScratchFolder folder;
    std::fprintf(stderr, "encoding %d s of 1080p30 H.264 at 8 Mbit/s...\n", seconds);
    const Bytes stream = testing_support::FfmpegEncode(
        folder, "src.h264",
        "-f lavfi -i testsrc2=size=1920x1080:rate=30 -t " + std::to_string(seconds) +
            " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 4M "
            "-g 30 -x264-params aud=1 -f h264");
    const auto frames = testing_support::SplitH264(stream);
    if (frames.empty()) {
        std::fprintf(stderr, "no frames\n");
        return 1;
    }
    // 40 ms of mu-law per audio frame, 8 kHz.
    const size_t audioFrames = frames.size() * 1000 / 30 / 40;
    Bytes mulaw(audioFrames * 320);
    for (size_t i = 0; i < mulaw.size(); ++i) {
        mulaw[i] = media::LinearToMuLaw(
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000)));
    }
    const uint64_t base = 63'870'000'000'000ull;
    std::vector<std::vector<uint8_t>> records;
    size_t a = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint64_t pts = base + i * 1000 / 30;
        MEDIA_FRAME_HEADER v{};
        v.kind = testing_support::IsH264Key(frames[i]) ? 1 : 0;
        v.medium = 2;
        v.fourcc = platform::MakeFourCC("H264");
        v.length = static_cast<uint32_t>(frames[i].size());
        v.widthOrRate = 1920;
        v.heightOrFormat = 1080;
        v.timestamp = pts;
        records.push_back(WithHeader(v, frames[i].data(), frames[i].size()));
        for (; a < audioFrames && a * 40 <= i * 1000 / 30; ++a) {
            MEDIA_FRAME_HEADER h{};
            h.kind = 1;
            h.medium = 1;
            h.fourcc = media::MakeAudioFourCC("g711");
            h.length = 320;
            h.heightOrFormat = 16;
            h.widthOrRate = 8000;
            h.timestamp = pts;
            records.push_back(WithHeader(h, mulaw.data() + a * 320, 320));
        }
    }

    // The first video frame with the audio recorded before the second.
    size_t firstRecords = 1;
    while (firstRecords < records.size() &&
           reinterpret_cast<const MEDIA_FRAME_HEADER*>(records[firstRecords].data())->medium != 2) {
        ++firstRecords;
    }

    const std::string ours = folder.Path("ours");
    const Cost ourWhole = Least(rounds, [&] { return RecordOurs(records, records.size(), ours); });
    const Cost ourFirst = Least(rounds, [&] { return RecordOurs(records, firstRecords, ours); });
    if (!ourWhole.ok || !ourFirst.ok) {
        std::fprintf(stderr, "recorder refused to start\n");
        return 1;
    }

    testing_support::WriteBytes(folder.Path("a.ul"), mulaw);
    testing_support::WriteBytes(folder.Path("first.h264"), frames[0]);
    testing_support::WriteBytes(folder.Path("first.ul"), Bytes(mulaw.begin(), mulaw.begin() + 320));
    const std::string out = folder.Path("ffmpeg.avi");
    const Cost ffWhole = Least(
        rounds, [&] { return RecordFfmpeg(folder.Path("src.h264"), folder.Path("a.ul"), out); });
    const Cost ffFirst = Least(rounds, [&] {
        return RecordFfmpeg(folder.Path("first.h264"), folder.Path("first.ul"), out);
    });

    const double perFrames = static_cast<double>(frames.size() - 1);
    const double ourMarginal = (ourWhole.cpuMs - ourFirst.cpuMs) / perFrames;
    const double ffMarginal = (ffWhole.cpuMs - ffFirst.cpuMs) / perFrames;
    std::printf("frames %zu video, %zu audio; payload %zu bytes; least of %d runs\n", frames.size(),
                audioFrames, stream.size(), rounds);
    std::printf("%-16s %12s %14s %16s %14s\n", "", "whole cpu ms", "1st frame ms",
                "marginal ms/frame", "written bytes");
    std::printf("%-16s %12.1f %14.1f %16.4f %14llu\n", "recorder", ourWhole.cpuMs, ourFirst.cpuMs,
                ourMarginal, static_cast<unsigned long long>(ourWhole.bytes));
    std::printf("%-16s %12.1f %14.1f %16.4f %14llu%s\n", "ffmpeg -c copy", ffWhole.cpuMs,
                ffFirst.cpuMs, ffMarginal, static_cast<unsigned long long>(ffWhole.bytes),
                ffWhole.ok && ffFirst.ok ? "" : "  (ffmpeg failed)");
    std::printf("cpu ratio (recorder / ffmpeg): whole run %.2f, marginal %.2f\n",
                ffWhole.cpuMs > 0 ? ourWhole.cpuMs / ffWhole.cpuMs : 0.0,
                ffMarginal > 0 ? ourMarginal / ffMarginal : 0.0);
    std::printf(
        "ffmpeg's marginal cost still holds its parse of raw H.264 into frames, which the "
        "recorder is spared\n");
    return 0;
}
