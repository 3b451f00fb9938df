#pragma once
// Video streams for the viewer's media tests, encoded by the ffmpeg command line at run time and
// split into the frames Mirrasol hands on, with ffmpeg's own pictures of the same bytes as YV12
// (4:2:2 streams read as 4:2:0 through every second chroma row, as the decoders read them).
#include <cstdint>
#include <vector>

#include "media/picture_desc.h"
#include "testing/video_fixtures.h"

namespace viewer {

using testing_support::Bytes;

// Rows packed; chroma (w+1)/2 x (h+1)/2.
struct Yv12Copy {
    int width = 0;
    int height = 0;
    Bytes y, u, v;
};

// kH264BFrames: x264's defaults (three B-frames, some of them references); kMpeg4BFrames: two.
enum class StreamKind { kH264, kMpeg4, kMjpeg422, kH264BFrames, kMpeg4BFrames };

// A stream decoded into a picture format ("YUY2", "BGRA", "YV12"), one row of a table of cases.
struct StreamCase {
    const char* name;
    StreamKind kind;
    uint32_t format;
};

struct TestStream {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    std::vector<Bytes> frames;
    std::vector<bool> key;
    // Each frame's place in presentation order; with B-frames it is not its place in the stream.
    std::vector<uint64_t> shownAt;
    std::vector<Yv12Copy> reference;  // in presentation order
};

// Made once per process: 320x240, 20 frames at 25 per second, a key frame every 10.
const TestStream& MakeTestStream(StreamKind kind);

Yv12Copy CopyYv12(const media::PictureDesc& picture);
Yv12Copy Crop(const Yv12Copy& picture, int width, int height);
// The largest difference of a packed "YUY2" or "BGRA" picture of width x height against the
// YV12 one it was converted from (chroma rows repeated, BT.601 for BGRA); a size mismatch is
// 1000.
int LargestPackedDifference(uint32_t format, const uint8_t* packed, int stride,
                            const Yv12Copy& expected);
int LargestDifference(const Yv12Copy& a, const Yv12Copy& b);

}  // namespace viewer
