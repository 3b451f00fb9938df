#pragma once
// What a picture on screen should look like: one frame of a camera's stream as FFmpeg's own
// client and decoder show it.
#include <cstdio>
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

}  // namespace testing_support
