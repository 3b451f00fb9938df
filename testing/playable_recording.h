#pragma once
// What FFmpeg makes of a recording a program left: an AVI file with H.264 video and sound, at
// least as long as it was recorded less the camera's first key frame and the program's start and
// end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/command_output.h"

namespace testing_support {

// One ffprobe query as CSV without its keys; the tool's own words when it fails.
inline std::string Ffprobe(const std::string& what, const std::string& file) {
    int status = 0;
    const std::string out =
        CaptureOutput("ffprobe -v error " + what + " -of csv=p=0 '" + file + "' 2>&1", status);
    return status == 0 ? out : "ffprobe failed: " + out;
}

inline void ExpectPlayableRecording(const std::string& file, std::chrono::milliseconds recorded) {
    const std::string streams = Ffprobe("-show_entries stream=codec_type,codec_name", file);
    EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find(",audio"), std::string::npos) << streams;
    const std::string format = Ffprobe("-show_entries format=format_name,duration", file);
    ASSERT_EQ(format.rfind("avi,", 0), 0u) << format;
    const double seconds = std::atof(format.c_str() + 4);
    EXPECT_GE(seconds, std::chrono::duration<double>(recorded).count() - 2.0) << format;
}

}  // namespace testing_support
