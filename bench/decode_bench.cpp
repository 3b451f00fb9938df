// The video decoders' CPU at 1080p beside FFmpeg's own decode loop on the same bytes: each codec's
// stream is made by the ffmpeg command line, split into the frames the streaming library delivers,
// decoded through codec_video_dec, then decoded by `ffmpeg -threads 1 -i stream -f null -`. The
// figure is user+sys CPU, the best of several rounds each; the target is a ratio of at most 1.05.
// A whole run charges FFmpeg its process start and probe, and the two sides do not give the same
// number of pictures (ours holds back the last ones of a stream with B-frames: nothing flushes
// it at the end), so each side also decodes the first frame alone, and the ratio that counts is
// per picture with that start taken out: (whole - first frame) / (pictures - its pictures).
// Usage: decode_bench [frames per stream, default 240] [rounds, default 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/core/codec_globals.h"
#include "control/core/codec_video_dec.h"
#include "streaming/media/fourcc.h"
#include "testing/video_fixtures.h"

extern char** environ;

namespace {

using testing_support::Bytes;

double Seconds(const timeval& time) {
    return time.tv_sec + time.tv_usec / 1e6;
}
double Cpu(const rusage& usage) {
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct Stream {
    const char* name;
    uint32_t fourcc;
    const char* encode;   // ffmpeg codec options, ending with the raw format
    const char* demuxer;  // how ffmpeg reads the same bytes back
};

const Stream kStreams[] = {
    {"H.264 (main, B-frames)", streaming::kFourCCH264,
     "-pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v main -bf 2 -g 50 -b:v 6M "
     "-x264-params aud=1 -f h264",
     "h264"},
    {"MPEG-4 (B-frames)", streaming::kFourCCMpg4, "-c:v mpeg4 -bf 2 -g 50 -b:v 8M -f m4v", "m4v"},
    {"MJPEG (4:2:0)", streaming::kFourCCMjpg, "-c:v mjpeg -pix_fmt yuvj420p -q:v 4 -f mjpeg",
     "mjpeg"},
};

struct Cost {
    double cpu = -1;
    size_t pictures = 0;
};

// The run of each side with the least CPU.
void KeepLeast(Cost& best, const Cost& next) {
    if (next.cpu >= 0 && (best.cpu < 0 || next.cpu < best.cpu)) {
        best = next;
    }
}

// CPU of our decoders over the first count frames, and the pictures that came out.
Cost OurCpu(const Stream& stream, const std::vector<Bytes>& frames, size_t count) {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_SELF, &before);
    control::codec_video_dec decoder(stream.fourcc, 0);
    size_t headerLength = 0;
    if (!decoder.Init(1920, 1080, frames[0].data(), frames[0].size(), headerLength)) {
        return {};
    }
    Cost cost;
    for (size_t i = 0; i < count; ++i) {
        media::PictureDesc picture;
        if (decoder.Decode(frames[i].data(), frames[i].size(), picture, i == 0) &&
            picture.FourCC() != 0) {
            ++cost.pictures;
        }
    }
    decoder.Close();
    getrusage(RUSAGE_SELF, &after);
    cost.cpu = Cpu(after) - Cpu(before);
    return cost;
}

// The last "frame=" count of ffmpeg's status lines.
size_t FramesInStats(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t at = all.rfind("frame=");
    return at == std::string::npos ? 0 : std::strtoul(all.c_str() + at + 6, nullptr, 10);
}

// CPU of one ffmpeg process decoding the file to nothing, and the pictures it decoded.
Cost FfmpegCpu(const std::string& demuxer, const std::string& path, const std::string& stats) {
    std::vector<std::string> words = {"ffmpeg",   "-nostdin", "-v",   "error", "-stats",
                                      "-threads", "1",        "-f",   demuxer, "-i",
                                      path,       "-f",       "null", "-"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stats.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {};
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    return {Cpu(usage), FramesInStats(stats)};
}

// CPU per picture beyond the first frame's run; negative when there is nothing to divide.
double PerPicture(const Cost& whole, const Cost& first) {
    if (whole.pictures <= first.pictures) {
        return -1;
    }
    return (whole.cpu - first.cpu) / static_cast<double>(whole.pictures - first.pictures);
}

}  // namespace

int main(int argc, char** argv) {
    const int frameCount = argc > 1 ? std::atoi(argv[1]) : 240;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!control::CodecGlobalsInit() || frameCount <= 0 || rounds <= 0) {
        std::fprintf(stderr, "decode_bench: no decoders, or bad arguments\n");
        return 1;
    }
    testing_support::ScratchFolder folder;
    std::printf("%-24s %7s %9s %9s %9s %10s %9s %10s %10s %7s %9s\n", "stream", "frames",
                "ours pic", "ours s", "ours 1st", "ffmpeg pic", "ffmpeg s", "ffmpeg 1st", "whole",
                "ms/pic", "per pic");
    bool allMet = true;
    for (const Stream& stream : kStreams) {
        const std::string name = std::string("stream.") + stream.demuxer;
        const Bytes made =
            testing_support::FfmpegEncode(folder, name + ".made",
                                          "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                              std::to_string(frameCount) + " " + stream.encode);
        std::vector<Bytes> frames;
        if (stream.fourcc == streaming::kFourCCH264) {
            frames = testing_support::SplitH264(made);
        } else if (stream.fourcc == streaming::kFourCCMpg4) {
            frames = testing_support::SplitMpeg4(made);
        } else {
            frames = testing_support::SplitJpeg(made);
        }
        if (frames.empty()) {
            std::fprintf(stderr, "decode_bench: ffmpeg made no %s stream\n", stream.name);
            return 1;
        }
        // ffmpeg reads exactly the bytes our decoders get.
        Bytes joined;
        for (const Bytes& frame : frames) {
            joined.insert(joined.end(), frame.begin(), frame.end());
        }
        testing_support::WriteBytes(folder.Path(name), joined);

        testing_support::WriteBytes(folder.Path("first." + std::string(stream.demuxer)), frames[0]);

        Cost ours, oursFirst, theirs, theirsFirst;
        const std::string stats = folder.Path("stats");
        for (int round = 0; round < rounds; ++round) {
            KeepLeast(ours, OurCpu(stream, frames, frames.size()));
            KeepLeast(oursFirst, OurCpu(stream, frames, 1));
            KeepLeast(theirs, FfmpegCpu(stream.demuxer, folder.Path(name), stats));
            KeepLeast(theirsFirst,
                      FfmpegCpu(stream.demuxer, folder.Path("first." + std::string(stream.demuxer)),
                                stats));
        }
        const double oursPer = PerPicture(ours, oursFirst);
        const double theirsPer = PerPicture(theirs, theirsFirst);
        if (ours.cpu < 0 || theirs.cpu <= 0 || oursPer < 0 || theirsPer <= 0) {
            std::fprintf(stderr, "decode_bench: %s failed\n", stream.name);
            return 1;
        }
        const double ratio = oursPer / theirsPer;
        allMet = allMet && ratio <= 1.05;
        std::printf("%-24s %7zu %9zu %9.3f %9.3f %10zu %9.3f %10.3f %10.3f %7.2f %9.3f\n",
                    stream.name, frames.size(), ours.pictures, ours.cpu, oursFirst.cpu,
                    theirs.pictures, theirs.cpu, theirsFirst.cpu, ours.cpu / theirs.cpu,
                    oursPer * 1e3, ratio);
    }
    std::printf(
        "ours s, ffmpeg s: CPU of the whole run; 1st: of the first frame alone; whole: ours / "
        "ffmpeg over the whole run; ms/pic: ours per picture beyond the first frame's run; per "
        "pic: that against ffmpeg's, like with like\n");
    std::printf("target (ours <= 1.05 x ffmpeg per picture): %s\n", allMet ? "met" : "NOT met");
    return 0;
}
