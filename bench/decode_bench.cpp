// The video decoders' CPU at 1080p beside FFmpeg's own decode loop on the same bytes: each codec's
// stream is made by the ffmpeg command line, split into the frames the streaming library delivers,
// decoded through codec_video_dec, then decoded by `ffmpeg -threads 1 -i stream -f null -`. The
// figure is user+sys CPU, the best of several rounds each; the target is a ratio of at most 1.05.
// Usage: decode_bench [frames per stream, default 240] [rounds, default 3]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// CPU of our decoders over every frame, and the pictures that came out.
double OurCpu(const Stream& stream, const std::vector<Bytes>& frames, size_t& pictures) {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_SELF, &before);
    control::codec_video_dec decoder(stream.fourcc, 0);
    size_t headerLength = 0;
    if (!decoder.Init(1920, 1080, frames[0].data(), frames[0].size(), headerLength)) {
        return -1;
    }
    pictures = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        media::PictureDesc picture;
        if (decoder.Decode(frames[i].data(), frames[i].size(), picture, i == 0) &&
            picture.FourCC() != 0) {
            ++pictures;
        }
    }
    decoder.Close();
    getrusage(RUSAGE_SELF, &after);
    return Cpu(after) - Cpu(before);
}

// CPU of one ffmpeg process decoding the file to nothing.
double FfmpegCpu(const std::string& demuxer, const std::string& path) {
    std::vector<std::string> words = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f",
                                      demuxer,  "-i",       path, "-f",    "null",     "-"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return Cpu(usage);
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
    std::printf("%-24s %7s %9s %10s %9s %10s %7s\n", "stream", "frames", "pictures", "ours s",
                "ours fps", "ffmpeg s", "ratio");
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

        double ours = 1e9;
        double theirs = 1e9;
        size_t pictures = 0;
        for (int round = 0; round < rounds; ++round) {
            ours = std::min(ours, OurCpu(stream, frames, pictures));
            theirs = std::min(theirs, FfmpegCpu(stream.demuxer, folder.Path(name)));
        }
        if (ours < 0 || theirs <= 0) {
            std::fprintf(stderr, "decode_bench: %s failed\n", stream.name);
            return 1;
        }
        const double ratio = ours / theirs;
        allMet = allMet && ratio <= 1.05;
        std::printf("%-24s %7zu %9zu %10.3f %9.1f %10.3f %7.3f\n", stream.name, frames.size(),
                    pictures, ours, pictures / ours, theirs, ratio);
    }
    std::printf("target (ours <= 1.05 x ffmpeg): %s\n", allMet ? "met" : "NOT met");
    return 0;
}
