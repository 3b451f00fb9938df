#pragma once
// Video streams for the decoder tests, made at run time: the ffmpeg command line encodes them,
// TurboJPEG makes the JPEG layouts ffmpeg's encoder has not (grey, 4:1:1), and each is split into
// the frames the streaming library hands the control. ffmpeg's own decode of the same bytes is
// the reference picture.
#include <cstdint>
#include <string>
#include <vector>
#include "testing/temp_folder.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

using ScratchFolder = testing_support::TempFolder;

// Runs a shell command line; true when it exits 0.
bool RunCommand(const std::string& command);
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// Annex B access units (split at access unit delimiters, which are dropped) with every NAL unit
// behind a 00 00 00 01 start code, as the H.264 depacketiser delivers them.
std::vector<Bytes> SplitH264(const Bytes& stream);
// MPEG-4 Visual frames: each ends with its VOP, the headers before a VOP go with it.
std::vector<Bytes> SplitMpeg4(const Bytes& stream);
// Concatenated JPEG pictures, one per frame.
std::vector<Bytes> SplitJpeg(const Bytes& stream);

// A grey or subsampled JPEG from TurboJPEG (subsampling: a TJSAMP_ value) of a fixed pattern.
Bytes MakeTurboJpeg(int width, int height, int subsampling);

// What ffmpeg writes given arguments (input and codec options, ending with the format) and an
// output file of the folder; empty when it fails.
Bytes FfmpegEncode(const ScratchFolder& folder, const std::string& name,
                   const std::string& arguments);

// ffmpeg's decode of stream (demuxer: "h264", "m4v", "mjpeg") as raw pictures in pixelFormat,
// one after another; empty when ffmpeg fails.
Bytes FfmpegDecode(const ScratchFolder& folder, const std::string& name, const Bytes& stream,
                   const std::string& demuxer, const std::string& pixelFormat);

// Whether a frame as SplitH264 or SplitMpeg4 gives it is a key frame (an IDR slice; an I-VOP).
bool IsH264Key(const Bytes& frame);
bool IsMpeg4Key(const Bytes& frame);

// ffprobe's view of a recorded AVI (quotedFile: the path in single quotes): a video stream tagged
// videoTag in milliseconds and, with audio, 16-bit PCM at 8 kHz. Fatal failures stay in here, so
// callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void ExpectAviStreams(const std::string& quotedFile, const std::string& videoTag, bool audio);
// ffmpeg decodes the file without a single error, and ffprobe counts frames video frames.
void ExpectDecodedWhole(const std::string& quotedFile, size_t frames);

}  // namespace testing_support
