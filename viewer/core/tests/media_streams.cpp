/*
 * Builds the video streams the media tests decode and the pictures those streams should decode to.
 * Make encodes 20 frames of ffmpeg's test pattern in one codec into a scratch folder, splits the
 * bytes into frames, flags each key frame and records each frame's place in presentation order. It
 * then decodes the joined frames with ffmpeg again into YV12 reference pictures. MakeTestStream
 * keeps one such stream per kind for the life of the process. CopyYv12 and Crop turn a decoder's
 * picture or a reference into packed planes, and the two difference functions report the largest
 * gap of one sample against a reference.
 */
#include "viewer/core/tests/media_streams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "testing/command_output.h"
#include "viewer/core/media_codecs.h"

namespace viewer {
namespace {

namespace fixtures = testing_support;

// Gathers rows that are stride bytes apart into one packed buffer of width bytes per row, dropping
// any padding. For example, stride 320, width 160 and 120 rows give 19200 bytes. A stride of twice
// the width reads only every second row.
Bytes CopyPlane(const uint8_t* plane, size_t stride, size_t width, size_t rows) {
    Bytes out;
    for (size_t row = 0; row < rows; ++row) {
        out.insert(out.end(), plane + row * stride, plane + row * stride + width);
    }
    return out;
}

// Saturates a rounded colour value into a byte, where a plain cast would wrap: -5 becomes 0 and
// 300 becomes 255.
uint8_t Clamp(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// A stream with B-frames as a camera sends it (format "h264" or "m4v"), and each frame's place in
// presentation order, read from the same encode into Matroska, which keeps each frame's time
// (the encoders give the same frames both times).
Bytes WithPresentationOrder(const fixtures::ScratchFolder& folder, const std::string& encode,
                            const std::string& format, std::vector<uint64_t>& shownAt) {
    // The encode goes through Matroska so ffprobe can give a time to each packet. The same
    // arguments are then encoded again into the raw format the tests feed.
    const std::string container = folder.Path("b.mkv");
    // If the timed encode fails, an empty stream comes back and shownAt is left as it was.
    if (!fixtures::RunCommand("ffmpeg -nostdin -v error -y " + encode + " '" + container + "'")) {
        return {};
    }
    int status = 0;
    const std::string times = testing_support::CaptureOutput(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + container +
            "'",
        status);
    // One pts per packet in stored order, so pts[i] is the presentation time of the i-th frame as
    // it appears in the stream.
    std::vector<uint64_t> pts;
    for (const std::string& line : testing_support::NonEmptyLines(times)) {
        pts.push_back(std::stoull(line));
    }
    // The muxer may start the times later so none comes before 0.
    const uint64_t first = pts.empty() ? 0 : *std::min_element(pts.begin(), pts.end());
    // After the shift, each time divided by the 40 ms that a frame lasts becomes a frame index.
    // For example, a pts of 120 gives place 3 and a pts of 0 gives place 0.
    for (const uint64_t t : pts) {
        shownAt.push_back((t - first) / 40);  // milliseconds at 25 per second
    }
    // Only the output format differs from the timed encode, so frame i of this stream pairs with
    // shownAt[i].
    return fixtures::FfmpegEncode(folder, "b." + format, encode + " -f " + format);
}

// Builds one stream without caching. Each case sets the fourcc, the encode, the frame splitter,
// the demuxer and the pixel format used for the reference decode.
TestStream Make(StreamKind kind) {
    TestStream stream;
    stream.width = 320;
    stream.height = 240;
    // The trailing space lets each case append its codec options directly.
    const std::string input = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 20 ";
    fixtures::ScratchFolder folder;
    Bytes bytes;
    const char* demuxer = "";
    const char* pixels = "yuv420p";
    // Set only for 4:2:2 MJPEG. It changes the raw frame size and how the chroma rows are read
    // below.
    bool rows422 = false;
    switch (kind) {
        case StreamKind::kH264:
            stream.fourcc = kFourCCH264;
            // The baseline profile has no B-frames, so shownAt stays empty here and is filled in
            // stream order later.
            bytes = fixtures::FfmpegEncode(folder, "s.h264",
                                           input +
                                               "-pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                                               "-g 10 -x264-params aud=1 -f h264");
            stream.frames = fixtures::SplitH264(bytes);
            demuxer = "h264";
            break;
        case StreamKind::kMpeg4:
            stream.fourcc = kFourCCM4s2;
            bytes = fixtures::FfmpegEncode(folder, "s.m4v", input + "-c:v mpeg4 -g 10 -f m4v");
            stream.frames = fixtures::SplitMpeg4(bytes);
            demuxer = "m4v";
            break;
        case StreamKind::kH264BFrames:
            stream.fourcc = kFourCCH264;
            // Without the baseline profile, libx264 keeps its default B-frames, so the places come
            // from the timed Matroska encode.
            bytes = WithPresentationOrder(
                folder, input + "-pix_fmt yuv420p -c:v libx264 -g 10 -x264-params aud=1", "h264",
                stream.shownAt);
            stream.frames = fixtures::SplitH264(bytes);
            demuxer = "h264";
            break;
        case StreamKind::kMpeg4BFrames:
            stream.fourcc = kFourCCM4s2;
            // Differs from kMpeg4 only by "-bf 2", which adds B-frames.
            bytes = WithPresentationOrder(folder, input + "-c:v mpeg4 -bf 2 -g 10", "m4v",
                                          stream.shownAt);
            stream.frames = fixtures::SplitMpeg4(bytes);
            demuxer = "m4v";
            break;
        case StreamKind::kMjpeg422:
            stream.fourcc = kFourCCMjpg;
            bytes = fixtures::FfmpegEncode(folder, "s.mjpg",
                                           input + "-c:v mjpeg -pix_fmt yuvj422p -f mjpeg");
            stream.frames = fixtures::SplitJpeg(bytes);
            demuxer = "mjpeg";
            pixels = "yuvj422p";
            rows422 = true;
            break;
    }
    // Every MJPEG frame is flagged as a key frame without inspection. Other frames go through the
    // codec's own key test, chosen by fourcc because each B-frame kind shares the fourcc of its
    // plain kind.
    for (const Bytes& frame : stream.frames) {
        stream.key.push_back(kind == StreamKind::kMjpeg422 ||
                             (stream.fourcc == kFourCCH264 ? fixtures::IsH264Key(frame)
                                                           : fixtures::IsMpeg4Key(frame)));
    }
    // Different sizes cover the kinds that never timed their frames (an empty shownAt) and a
    // timing whose count does not match the split frames. In both cases the identity order is
    // used.
    if (stream.shownAt.size() != stream.frames.size()) {
        // Without reordering the stream's order is the presentation order.
        stream.shownAt.clear();
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            stream.shownAt.push_back(i);
        }
    }
    // The reference is decoded from the split frames joined back together, so it comes from
    // exactly the bytes in stream.frames.
    Bytes joined;
    for (const Bytes& frame : stream.frames) {
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    // The reference pictures are taken in the order ffmpeg writes them. The header documents that
    // order as presentation order, which is why shownAt indexes them.
    const Bytes raw = fixtures::FfmpegDecode(folder, "ref", joined, demuxer, pixels);
    const size_t w = 320, h = 240, cw = 160;
    const size_t chromaRows = rows422 ? h : h / 2;
    // For 4:2:0 this is 76800 + 2*160*120 = 115200 bytes; for 4:2:2 it is 76800 + 2*160*240 =
    // 153600 bytes.
    const size_t frameBytes = w * h + 2 * cw * chromaRows;
    // Only whole frames are taken; a trailing partial frame is ignored.
    for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        const uint8_t* base = raw.data() + at;
        // For 4:2:2 a stride of two chroma rows keeps every second row, turning 240 chroma rows
        // into the 120 of YV12. For 4:2:0 the rows are consecutive.
        const size_t step = rows422 ? 2 : 1;
        Yv12Copy picture{320, 240, Bytes(base, base + w * h), {}, {}};
        picture.u = CopyPlane(base + w * h, cw * step, cw, h / 2);
        // V starts after the whole U plane, which is cw*chromaRows bytes and so twice as long for
        // 4:2:2.
        picture.v = CopyPlane(base + w * h + cw * chromaRows, cw * step, cw, h / 2);
        stream.reference.push_back(std::move(picture));
    }
    return stream;
}

}  // namespace

// The first call for a kind runs ffmpeg. Later calls return the same object from the static map,
// and the reference stays valid because std::map never moves its nodes on insert.
const TestStream& MakeTestStream(StreamKind kind) {
    static std::map<StreamKind, TestStream> made;
    auto found = made.find(kind);
    if (found == made.end()) {
        found = made.emplace(kind, Make(kind)).first;
    }
    return found->second;
}

// Drops the stride padding from the decoder's planes. Chroma sizes round up, so a 321x241 picture
// gives 161x121 chroma.
Yv12Copy CopyYv12(const media::PictureDesc& picture) {
    const auto w = static_cast<size_t>(picture.Width());
    const auto h = static_cast<size_t>(picture.Height());
    const auto ys = static_cast<size_t>(picture.YStride());
    const auto cs = static_cast<size_t>(picture.ChromaStride());
    return {picture.Width(), picture.Height(), CopyPlane(picture.Y(), ys, w, h),
            CopyPlane(picture.U(), cs, (w + 1) / 2, (h + 1) / 2),
            CopyPlane(picture.V(), cs, (w + 1) / 2, (h + 1) / 2)};
}

// Takes the top-left width x height of a packed picture. Source rows are read at the picture's own
// width, and chroma at (picture.width+1)/2, so the crop must not be larger than the picture.
Yv12Copy Crop(const Yv12Copy& picture, int width, int height) {
    const auto w = static_cast<size_t>(width);
    const auto h = static_cast<size_t>(height);
    const auto cw = static_cast<size_t>(picture.width + 1) / 2;
    return {width, height, CopyPlane(picture.y.data(), static_cast<size_t>(picture.width), w, h),
            CopyPlane(picture.u.data(), cw, (w + 1) / 2, (h + 1) / 2),
            CopyPlane(picture.v.data(), cw, (w + 1) / 2, (h + 1) / 2)};
}

// Recomputes from the YV12 reference what each packed pixel should hold and keeps the largest
// absolute byte gap. One chroma sample serves each 2x2 block (row/2, x/2). Any other format
// returns 1000 at the first pixel. With a zero width or height the loop never runs, so the result
// is 0 for any format.
int LargestPackedDifference(uint32_t format, const uint8_t* packed, int stride,
                            const Yv12Copy& expected) {
    const int cw = (expected.width + 1) / 2;
    int largest = 0;
    for (int row = 0; row < expected.height; ++row) {
        const uint8_t* line = packed + static_cast<size_t>(row) * static_cast<size_t>(stride);
        for (int x = 0; x < expected.width; ++x) {
            const int y = expected.y[static_cast<size_t>(row * expected.width + x)];
            const int u = expected.u[static_cast<size_t>(row / 2 * cw + x / 2)];
            const int v = expected.v[static_cast<size_t>(row / 2 * cw + x / 2)];
            // YUY2 packs two pixels into four bytes, Y0 U Y1 V. For x=5, luma is byte 10 and the
            // pair starts at byte 8, so U is byte 9 and V is byte 11.
            if (format == kFourCCYuy2) {
                largest = std::max(largest, std::abs(line[x * 2] - y));
                largest = std::max(largest, std::abs(line[x / 2 * 4 + 1] - u));
                largest = std::max(largest, std::abs(line[x / 2 * 4 + 3] - v));
            } else if (format == kFourCCBgra) {
                // BT.601 with luma starting at 16. For example, y=16 and u=v=128 give black
                // (0,0,0), while y=235 gives l≈254.9, which rounds to 255. Bytes are compared in
                // B, G, R order, and the fourth byte is not checked.
                const double l = 1.164 * (y - 16);
                const uint8_t b = Clamp(static_cast<int>(std::lround(l + 2.018 * (u - 128))));
                const uint8_t g =
                    Clamp(static_cast<int>(std::lround(l - 0.391 * (u - 128) - 0.813 * (v - 128))));
                const uint8_t r = Clamp(static_cast<int>(std::lround(l + 1.596 * (v - 128))));
                largest = std::max(largest, std::abs(line[x * 4] - b));
                largest = std::max(largest, std::abs(line[x * 4 + 1] - g));
                largest = std::max(largest, std::abs(line[x * 4 + 2] - r));
            } else {
                return 1000;
            }
        }
    }
    return largest;
}

// A difference in size returns 1000 before anything is compared. Otherwise the result is the
// largest absolute gap over Y, U and V, which is 0 for identical pictures.
int LargestDifference(const Yv12Copy& a, const Yv12Copy& b) {
    if (a.width != b.width || a.height != b.height || a.y.size() != b.y.size() ||
        a.u.size() != b.u.size() || a.v.size() != b.v.size()) {
        return 1000;
    }
    int largest = 0;
    // The pairs hold pointers, so no plane is copied for the loop.
    for (const auto& [p, q] : {std::pair{&a.y, &b.y}, {&a.u, &b.u}, {&a.v, &b.v}}) {
        for (size_t i = 0; i < p->size(); ++i) {
            largest = std::max(largest, std::abs((*p)[i] - (*q)[i]));
        }
    }
    return largest;
}

}  // namespace viewer
