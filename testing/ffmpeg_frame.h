#pragma once
// What a picture on screen should look like: one frame of a camera's stream as FFmpeg's own
// client and decoder show it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/command_output.h"
#include "testing/peer_process.h"

namespace testing_support {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The first frame of the RTSP stream at url (over TCP) scaled to width x height, as BGRA; empty
// when FFmpeg fails or does not finish within a minute.
inline std::vector<uint8_t> FfmpegFrame(const std::string& url, int width, int height) {
    const std::string path = TempPath("ffmpeg-frame.bgra");
    const std::string command = "timeout 60 ffmpeg -loglevel error -y -rtsp_transport tcp -i " +
                                url + " -an -frames:v 1 -vf scale=" + std::to_string(width) + ":" +
                                std::to_string(height) + " -pix_fmt bgra -f rawvideo " + path;
    int status = 0;
    CaptureOutput(command, status);
    std::vector<uint8_t> bytes = status == 0 ? ReadFileBytes(path) : std::vector<uint8_t>{};
    std::remove(path.c_str());
    return bytes;
}

// A short test pattern with B-frames as cameras send it, written to path as Matroska (what camsim
// serves from a file): codec "h264" is x264 with its default settings, "mpeg4" FFmpeg's MPEG-4
// encoder with two B-frames. False when FFmpeg fails.
inline bool MakeBFrameVideo(const std::string& path, const std::string& codec, int width,
                            int height, int seconds) {
    const std::string encoder = codec == "h264" ? "-c:v libx264 -pix_fmt yuv420p"
                                                : "-c:v mpeg4 -bf 2 -q:v 8 -pix_fmt yuv420p";
    int status = 0;
    CaptureOutput("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                      std::to_string(width) + "x" + std::to_string(height) + ":rate=25 -t " +
                      std::to_string(seconds) + " " + encoder + " " + path,
                  status);
    return status == 0;
}

// How many of a file's pictures are B-frames, as ffprobe reads them.
inline size_t BFrameCount(const std::string& path) {
    int status = 0;
    const std::string types = CaptureOutput(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "frame=pict_type -of csv=p=0 " +
            path,
        status);
    size_t count = 0;
    for (const std::string& line : NonEmptyLines(types)) {
        count += line.rfind('B', 0) == 0 ? 1 : 0;
    }
    return count;
}

// The luma plane of every picture of a video file as FFmpeg decodes it, in presentation order
// (width x height bytes each); empty when FFmpeg fails.
inline std::vector<std::vector<uint8_t>> FfmpegLumaPlanes(const std::string& path, int width,
                                                          int height) {
    const std::string raw = TempPath("ffmpeg-planes.yuv");
    int status = 0;
    CaptureOutput(
        "ffmpeg -nostdin -loglevel error -y -i " + path + " -f rawvideo -pix_fmt yuv420p " + raw,
        status);
    const std::vector<uint8_t> bytes = status == 0 ? ReadFileBytes(raw) : std::vector<uint8_t>{};
    std::remove(raw.c_str());
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t frame =
        luma + 2 * (static_cast<size_t>(width + 1) / 2) * (static_cast<size_t>(height + 1) / 2);
    std::vector<std::vector<uint8_t>> planes;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        planes.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                            bytes.begin() + static_cast<ptrdiff_t>(at + luma));
    }
    return planes;
}

// A luma plane of width x height read from rows stride bytes apart, every step-th byte (2 for the
// luma of YUY2).
inline std::vector<uint8_t> LumaCopy(const uint8_t* rows, int stride, int width, int height,
                                     int step = 1) {
    std::vector<uint8_t> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            plane[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                row[static_cast<ptrdiff_t>(x) * step];
        }
    }
    return plane;
}

// How pictures shown line up with FFmpeg's decode of the same stream: the reference index of the
// first picture, and how many pictures from there on equal the reference pictures that follow
// it one by one (every one of them when each picture is the next frame, none skipped or
// repeated).
struct PictureOrder {
    long first = -1;  // -1: the first picture is none of FFmpeg's
    size_t inOrder = 0;
};

inline PictureOrder MatchInOrder(const std::vector<std::vector<uint8_t>>& pictures,
                                 const std::vector<std::vector<uint8_t>>& reference) {
    PictureOrder order;
    if (pictures.empty()) {
        return order;
    }
    for (size_t r = 0; r < reference.size(); ++r) {
        if (reference[r] == pictures[0]) {
            order.first = static_cast<long>(r);
            break;
        }
    }
    if (order.first < 0) {
        return order;
    }
    for (size_t k = 0; k < pictures.size(); ++k) {
        const size_t r = static_cast<size_t>(order.first) + k;
        if (r < reference.size() && pictures[k] == reference[r]) {
            ++order.inOrder;
        }
    }
    return order;
}

}  // namespace testing_support
