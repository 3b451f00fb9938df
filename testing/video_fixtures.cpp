#include "testing/video_fixtures.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/command_output.h"

namespace testing_support {
namespace {

struct NalUnit {
    size_t begin;  // first byte after the start code
    size_t end;
};

// NAL units of an Annex B stream, start codes of three or four bytes.
std::vector<NalUnit> NalUnits(const Bytes& stream) {
    std::vector<NalUnit> units;
    size_t i = 0;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (!units.empty()) {
                size_t end = i;
                while (end > units.back().begin && stream[end - 1] == 0) {
                    --end;
                }
                units.back().end = end;
            }
            units.push_back({i + 3, stream.size()});
            i += 3;
        } else {
            ++i;
        }
    }
    return units;
}

}  // namespace

bool RunCommand(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<Bytes> SplitH264(const Bytes& stream) {
    std::vector<Bytes> frames;
    for (const NalUnit& unit : NalUnits(stream)) {
        if (unit.begin >= unit.end) {
            continue;
        }
        if ((stream[unit.begin] & 0x1F) == 9) {
            frames.emplace_back();
            continue;
        }
        if (frames.empty()) {
            frames.emplace_back();
        }
        Bytes& frame = frames.back();
        frame.insert(frame.end(), {0, 0, 0, 1});
        frame.insert(frame.end(), stream.begin() + static_cast<ptrdiff_t>(unit.begin),
                     stream.begin() + static_cast<ptrdiff_t>(unit.end));
    }
    std::erase_if(frames, [](const Bytes& frame) { return frame.empty(); });
    return frames;
}

std::vector<Bytes> SplitMpeg4(const Bytes& stream) {
    std::vector<Bytes> frames;
    size_t frameStart = 0;
    bool sawVop = false;
    for (size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
            continue;
        }
        // A VOP holds no start code, so the first one after it opens the next frame.
        if (sawVop) {
            frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(frameStart),
                                stream.begin() + static_cast<ptrdiff_t>(i));
            frameStart = i;
        }
        sawVop = stream[i + 3] == 0xB6;
        i += 3;
    }
    if (frameStart < stream.size()) {
        frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(frameStart), stream.end());
    }
    return frames;
}

std::vector<Bytes> SplitJpeg(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xD8 && stream[i + 2] == 0xFF) {
            starts.push_back(i);
        }
    }
    std::vector<Bytes> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(starts[k]),
                            stream.begin() + static_cast<ptrdiff_t>(end));
    }
    return frames;
}

Bytes MakeTurboJpeg(int width, int height, int subsampling) {
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            pixel[0] = static_cast<uint8_t>(x * 7 + y);
            pixel[1] = static_cast<uint8_t>((x / 8 + y / 8) % 2 ? 220 : 30);
            pixel[2] = static_cast<uint8_t>(y * 5);
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    Bytes out;
    if (handle != nullptr && tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg,
                                         &size, subsampling, 90, 0) == 0) {
        out.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    if (handle != nullptr) {
        tjDestroy(handle);
    }
    return out;
}

Bytes FfmpegEncode(const ScratchFolder& folder, const std::string& name,
                   const std::string& arguments) {
    const std::string output = folder.Path(name);
    if (!RunCommand("ffmpeg -nostdin -v error -y " + arguments + " '" + output + "'")) {
        return {};
    }
    return ReadBytes(output);
}

Bytes FfmpegDecode(const ScratchFolder& folder, const std::string& name, const Bytes& stream,
                   const std::string& demuxer, const std::string& pixelFormat) {
    const std::string input = folder.Path(name + ".in");
    const std::string output = folder.Path(name + ".yuv");
    WriteBytes(input, stream);
    if (!RunCommand("ffmpeg -nostdin -v error -y -threads 1 -f " + demuxer + " -i '" + input +
                    "' -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat + " '" + output +
                    "'")) {
        return {};
    }
    return ReadBytes(output);
}

bool IsH264Key(const Bytes& frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

bool IsMpeg4Key(const Bytes& frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6) {
            return (frame[i + 4] >> 6) == 0;
        }
    }
    return false;
}

void ExpectAviStreams(const std::string& quotedFile, const std::string& videoTag, bool audio) {
    int status = 0;
    const auto streams = testing_support::NonEmptyLines(testing_support::CaptureOutput(
        "ffprobe -v error -show_entries stream=codec_type,codec_tag_string,time_base,sample_rate "
        "-of csv=p=0 " +
            quotedFile,
        status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(streams.size(), audio ? 2u : 1u);
    EXPECT_EQ(streams[0], "video," + videoTag + ",1/1000");
    if (audio) {
        EXPECT_EQ(streams[1], "audio,[1][0][0][0],8000,1/8000");
    }
}

void ExpectDecodedWhole(const std::string& quotedFile, size_t frames) {
    int status = 0;
    const std::string errors = testing_support::CaptureOutput(
        "ffmpeg -nostdin -v error -i " + quotedFile + " -f null - 2>&1", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    const auto decoded = testing_support::NonEmptyLines(
        testing_support::CaptureOutput("ffprobe -v error -count_frames -select_streams v "
                                       "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                           quotedFile,
                                       status));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], std::to_string(frames));
}

}  // namespace testing_support
