#pragma once
// The scripted RTP camera (tools/camsim/rtpcam.py) with the H.264 it sends: a few seconds made
// by ffmpeg once per test process, a key frame every second, access unit delimiters in.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/command_output.h"
#include "testing/peer_process.h"

namespace testing_support {

// source: an ffmpeg test source ("testsrc", "smptebars"), size (320x240 unless given) at 25
// frames a second.
inline const std::string& RtpCameraH264(const std::string& source = "testsrc",
                                        const std::string& size = "320x240") {
    static std::mutex mutex;
    // A map, not a vector: a reference handed out earlier stays valid when another source is made.
    static std::map<std::string, std::string> made;
    std::lock_guard lock(mutex);
    const std::string name = source + "-" + size;
    if (const auto found = made.find(name); found != made.end()) {
        return found->second;
    }
    const std::string path = TempPath("rtpcam-" + name + ".h264");
    int status = 0;
    CaptureOutput("ffmpeg -v error -y -f lavfi -i " + source + "=size=" + size + ":rate=25 -t 4 " +
                      "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 0 -bsf:v h264_metadata=aud=insert " +
                      "-f h264 '" + path + "' 2>&1",
                  status);
    EXPECT_EQ(status, 0) << "ffmpeg could not make " << path;
    return made.emplace(name, path).first->second;
}

// The camera sending RtpCameraH264() at 25 frames a second; extra: more of rtpcam's options.
inline std::unique_ptr<PeerProcess> RtpCamera(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--h264", RtpCameraH264(), "--fps", "25", "--lifetime", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>("rtpcam.py", args);
}

}  // namespace testing_support
