// The AVI recorder beside `ffmpeg -c copy` into AVI on the same frames: a 1080p30 H.264 stream
// at 8 Mbit/s with 8-kHz mu-law audio, recorded as fast as it can be fed. Prints CPU time and
// bytes written for both. Run by hand on a release build:
//   record_bench [seconds]
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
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

    const std::string ours = folder.Path("ours");
    control::AviRecorder recorder;
    control::RecordSettings record;
    record.folder = ours;
    record.progressBase = 0x6400000;
    SilentOwner owner;
    const double cpu0 = CpuMs(RUSAGE_SELF);
    if (recorder.Start(control::CAMERA_SETTINGS{}, &owner, record) != 1) {
        std::fprintf(stderr, "recorder refused to start\n");
        return 1;
    }
    for (const auto& r : records) {
        recorder.RecordFrame(r.data(), r.size());
    }
    recorder.Stop();
    const double ourCpu = CpuMs(RUSAGE_SELF) - cpu0;
    uint64_t ourBytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(ours)) {
        ourBytes += e.file_size();
    }

    testing_support::WriteBytes(folder.Path("a.ul"), mulaw);
    const std::string out = folder.Path("ffmpeg.avi");
    const double child0 = CpuMs(RUSAGE_CHILDREN);
    const bool ran = testing_support::RunCommand(
        "ffmpeg -nostdin -v error -y -f h264 -framerate 30 -i '" + folder.Path("src.h264") +
        "' -f mulaw -ar 8000 -i '" + folder.Path("a.ul") +
        "' -map 0:v -map 1:a -c:v copy -c:a pcm_s16le '" + out + "'");
    const double ffCpu = CpuMs(RUSAGE_CHILDREN) - child0;
    const uint64_t ffBytes = ran ? std::filesystem::file_size(out) : 0;

    std::printf("frames %zu video, %zu audio; payload %zu bytes\n", frames.size(), audioFrames,
                stream.size());
    std::printf("recorder         cpu %8.1f ms  written %10llu bytes\n", ourCpu,
                static_cast<unsigned long long>(ourBytes));
    std::printf("ffmpeg -c copy   cpu %8.1f ms  written %10llu bytes%s\n", ffCpu,
                static_cast<unsigned long long>(ffBytes), ran ? "" : "  (ffmpeg failed)");
    std::printf("cpu ratio (recorder / ffmpeg) %.2f\n", ffCpu > 0 ? ourCpu / ffCpu : 0.0);
    return 0;
}
