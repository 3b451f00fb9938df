// The desktop viewer's video decode CPU per 1080p30 stream beside the control's decoders on the
// same bytes: each codec's stream is made by the ffmpeg command line and split into the frames
// Mirrasol delivers; the control's codec_video_dec decodes them to YV12, the viewer's decodes them
// to YV12, YUY2 and BGRA, and the viewer's pipeline takes them through its queue and video thread
// to YUY2 pictures. The figure is user+sys CPU (best of several rounds) as a share of one core
// for a 30-per-second stream. Drawing is not included.
// Usage: viewer_decode_bench [frames per stream, default 240] [rounds, default 3]
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/codec_globals.h"
#include "control/core/codec_video_dec.h"
#include "testing/video_fixtures.h"
#include "viewer/core/media_codecs.h"
#include "viewer/core/stream_pipeline.h"

namespace {

using testing_support::Bytes;

// Adds user and system seconds, each built from whole seconds plus microseconds over 1e6.
// RUSAGE_SELF counts every thread of the process, so work on the pipeline's own video thread is
// included. The difference between two calls is the CPU spent between them.
double Cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// name labels the output rows, fourcc is what every decoder is told the stream is, and encode is
// the ffmpeg output arguments placed after the test-source input.
struct Stream {
    const char* name;
    uint32_t fourcc;
    const char* encode;
};

// H.264 and MPEG-4 are made without B-frames (-bf 0) and with a key frame every 30 frames (-g 30).
// H.264 also carries access unit delimiters (aud=1). MJPEG is all-intra 4:2:2.
const Stream kStreams[] = {
    {"H.264 (main)", viewer::kFourCCH264,
     "-pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v main -bf 0 -g 30 -b:v 6M "
     "-x264-params aud=1 -f h264"},
    {"MPEG-4", viewer::kFourCCM4s2, "-c:v mpeg4 -bf 0 -g 30 -b:v 8M -f m4v"},
    {"MJPEG (4:2:2)", viewer::kFourCCMjpg, "-c:v mjpeg -pix_fmt yuvj422p -q:v 4 -f mjpeg"},
};

// Best CPU seconds of rounds runs of work, which answers the pictures it got.
double Best(int rounds, const std::function<size_t()>& work, size_t& pictures) {
    // Starting at 1e9 lets the first round always set best. pictures keeps the count from the last
    // round, not from the fastest one.
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double before = Cpu();
        pictures = work();
        best = std::min(best, Cpu() - before);
    }
    return best;
}

// The first frame is passed to Init as header data, and headerLength is not read afterwards. A
// failed Init gives 0 pictures, so the row shows 0 rather than stopping the bench.
size_t ControlDecode(const Stream& stream, const std::vector<Bytes>& frames) {
    control::codec_video_dec decoder(
        stream.fourcc == viewer::kFourCCM4s2 ? viewer::kFourCCM4s2 : stream.fourcc, 0);
    size_t headerLength = 0;
    if (!decoder.Init(1920, 1080, frames[0].data(), frames[0].size(), headerLength)) {
        return 0;
    }
    size_t pictures = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        media::PictureDesc picture;
        // A picture counts only when Decode succeeds and the picture carries a non-zero FourCC.
        // The last argument is true for the first frame only.
        pictures += decoder.Decode(frames[i].data(), frames[i].size(), picture, i == 0) &&
                    picture.FourCC() != 0;
    }
    return pictures;
}

size_t ViewerDecode(const Stream& stream, const std::vector<Bytes>& frames, uint32_t format) {
    viewer::codec_video_dec decoder(stream.fourcc);
    if (!decoder.Init(viewer::VideoCodecId(stream.fourcc), 1920, 1080)) {
        return 0;
    }
    // One output buffer, sized for a 1080p BGRA picture at 4 bytes per pixel, is reused for every
    // frame and every output format. YUY2 at 2 bytes and YV12 at 1.5 bytes per pixel need less.
    std::vector<uint8_t> buffer(viewer::PictureBytes(viewer::kFourCCBgra, 1920, 1080));
    size_t pictures = 0;
    for (const Bytes& frame : frames) {
        viewer::DecodedPicture picture;
        pictures += decoder.Decode(frame.data(), frame.size(), buffer.data(), format, picture);
    }
    return pictures;
}

// Counts pictures; the bench pushes the next frame once the last one is out, so the skip rule
// never sheds any.
class CountingOwner : public viewer::StreamPipelineOwner {
public:
    void OnDecodedAudio(const viewer::AudioBlock&) override {}
    void TwoWaySend(const uint8_t*, size_t) override {}
    void OnPicture(const viewer::PictureBlock&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pictures;
        m_cv.notify_all();
    }
    void WaitFor(size_t pictures) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate guards against spurious wakeups. The 5-second cap means a picture that
        // never arrives delays the run instead of hanging it, and the time spent waiting is mostly
        // idle rather than CPU.
        m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_pictures >= pictures; });
    }
    size_t Pictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_pictures = 0;
};

size_t PipelineDecode(const Stream& stream, const std::vector<Bytes>& frames,
                      const std::vector<bool>& keys) {
    CountingOwner owner;
    viewer::CStreamPipeline pipeline(owner);
    // Start answers 1 when the pipeline runs with YUY2 output. Any other answer gives 0 pictures
    // for this row.
    pipeline.Create();
    if (pipeline.Start(viewer::kFourCCYuy2) != 1) {
        return 0;
    }
    // keyCount is a running count of key frames up to and including the current one. With -g 30
    // H.264, frames 0 to 29 carry 1 and frame 30 carries 2.
    uint32_t keyCount = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        keyCount += keys[i];
        viewer::MediaFrame frame;
        frame.medium = viewer::FrameMedium::kVideo;
        frame.SetKey(keys[i]);
        frame.fourcc = stream.fourcc;
        frame.video = {1920, 1080};
        frame.keyFrameCount = keyCount;
        frame.payload = frames[i];
        // before is read ahead of the push, so a picture the video thread delivers at once is
        // still counted. A frame the pipeline does not accept is not waited for.
        const size_t before = owner.Pictures();
        if (pipeline.PushVideo(frame) == 1) {
            owner.WaitFor(before + 1);
        }
    }
    pipeline.Stop();
    return owner.Pictures();
}

// Every MJPEG frame is a key frame. Any other FourCC answers false.
bool IsKey(const Stream& stream, const Bytes& frame) {
    if (stream.fourcc == viewer::kFourCCH264) {
        return testing_support::IsH264Key(frame);
    }
    if (stream.fourcc == viewer::kFourCCM4s2) {
        return testing_support::IsMpeg4Key(frame);
    }
    return stream.fourcc == viewer::kFourCCMjpg;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the check below then rejects it.
    const int frameCount = argc > 1 ? std::atoi(argv[1]) : 240;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // CodecGlobalsInit runs first, and the arguments are checked only once it succeeds.
    if (!control::CodecGlobalsInit() || frameCount <= 0 || rounds <= 0) {
        std::fprintf(stderr, "viewer_decode_bench: no decoders, or bad arguments\n");
        return 1;
    }
    testing_support::ScratchFolder folder;
    std::printf("%-16s %-22s %9s %9s %14s\n", "stream", "path", "pictures", "cpu s",
                "core %/30fps");
    for (const Stream& stream : kStreams) {
        // frameCount frames of the 1080p30 testsrc2 pattern are encoded into the scratch folder.
        const Bytes made =
            testing_support::FfmpegEncode(folder, "made",
                                          "-f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                                              std::to_string(frameCount) + " " + stream.encode);
        std::vector<Bytes> frames;
        if (stream.fourcc == viewer::kFourCCH264) {
            frames = testing_support::SplitH264(made);
        } else if (stream.fourcc == viewer::kFourCCM4s2) {
            frames = testing_support::SplitMpeg4(made);
        } else {
            frames = testing_support::SplitJpeg(made);
        }
        if (frames.empty()) {
            std::fprintf(stderr, "viewer_decode_bench: ffmpeg made no %s stream\n", stream.name);
            return 1;
        }
        // Key flags are worked out once, outside the timed work.
        std::vector<bool> keys;
        for (const Bytes& frame : frames) {
            keys.push_back(IsKey(stream, frame));
        }
        struct Path {
            const char* name;
            std::function<size_t()> work;
        };
        // Each path captures stream and frames by reference. Each path builds its decoder or
        // pipeline anew on every round, so setup cost is part of every round's CPU.
        const Path paths[] = {
            {"control YV12", [&] { return ControlDecode(stream, frames); }},
            {"viewer YV12", [&] { return ViewerDecode(stream, frames, viewer::kFourCCYv12); }},
            {"viewer YUY2", [&] { return ViewerDecode(stream, frames, viewer::kFourCCYuy2); }},
            {"viewer BGRA", [&] { return ViewerDecode(stream, frames, viewer::kFourCCBgra); }},
            {"viewer pipeline YUY2", [&] { return PipelineDecode(stream, frames, keys); }},
        };
        for (const Path& path : paths) {
            size_t pictures = 0;
            const double cpu = Best(rounds, path.work, pictures);
            // The duration comes from the number of frames the split produced, not from
            // frameCount. For example, 240 frames at 30 per second last 8 s, and 0.4 CPU s over 8
            // s prints 5.0%.
            const double seconds = static_cast<double>(frames.size()) / 30.0;
            std::printf("%-16s %-22s %9zu %9.3f %13.1f%%\n", stream.name, path.name, pictures, cpu,
                        100.0 * cpu / seconds);
        }
    }
    return 0;
}
