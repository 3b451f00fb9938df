// The codec tag checks over byte patterns, real encoder output and short buffers: every scan stays
// inside both its window and the length it is given.
#include <gtest/gtest.h>

#include <string>

#include "control/core/codec_header.h"
#include "streaming/media/fourcc.h"
#include "testing/video_fixtures.h"

namespace control {
namespace {

using testing_support::Bytes;
using namespace streaming;

// Concatenates the parts, in order, into one buffer.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Filler(size_t count) {
    // 0xA5 bytes hold no zero, so filler can never form part of a start code.
    return Bytes(count, 0xA5);
}

// H.264 units behind four-byte start codes. The low five bits of the byte after the start code
// give the type: 7, 8, 5 and 6 for these four.
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
const Bytes kSei = {0, 0, 0, 1, 0x06, 0x05, 0x11};

// MPEG-4 units behind three-byte start codes. The fourth byte is the code, and kVop's 0xB6 is what
// ends a header.
const Bytes kVos = {0, 0, 1, 0xB0, 0x01};
const Bytes kVo = {0, 0, 1, 0xB5, 0x09};
const Bytes kVideoObject = {0, 0, 1, 0x00};
const Bytes kVol = {0, 0, 1, 0x20, 0x08, 0xC8};
const Bytes kGov = {0, 0, 1, 0xB3, 0x00, 0x10};
const Bytes kVop = {0, 0, 1, 0xB6, 0x10, 0x60};

struct HeaderRow {
    const char* what;
    uint32_t fourcc;
    Bytes bytes;
    size_t length;  // what the caller says it holds (may be less than bytes)
    size_t expected;
};

// Min'd with the buffer size below, so it stands for the whole buffer.
constexpr size_t kAll = ~size_t{0};

TEST(CodecHeaderLength, Patterns) {
    const Bytes part = Cat({kSps, kPps, kIdr});
    const Bytes mpeg4 = Cat({kVos, kVo, kVideoObject, kVol, kVop});
    // The start code that ends the H.264 header, placed so its NAL header byte is the window's
    // last byte, then one past it.
    const Bytes lastInWindow = Cat({kSps, Filler(251 - kSps.size()), kIdr});
    // In lastInWindow, kIdr's start code sits at offsets 251 to 254, so its NAL byte at 255 is the
    // last of a 256-byte window. Here that byte is at 256, and the row expects 0.
    const Bytes pastWindow = Cat({kSps, Filler(252 - kSps.size()), kIdr});
    // The MPEG-4 window is 64 bytes: kVop's code at offset 60 ends with 0xB6 at 63, and at 61 it
    // ends at 64.
    const Bytes mpeg4LastInWindow = Cat({kVos, Filler(60 - kVos.size()), kVop});
    const Bytes mpeg4PastWindow = Cat({kVos, Filler(61 - kVos.size()), kVop});
    // The header is everything before the first picture. For H.264 that is a leading delimiter,
    // the SPS and any PPSs, ended by a slice or SEI behind a four-byte start code. A three-byte
    // code does not end it. A missing leading SPS, no picture, or a NAL byte beyond the length
    // gives 0. MPG4 and M4S2 run from kVos to kVop, keeping GOV, or to a second kVos. Other tags
    // give 0.
    const HeaderRow rows[] = {
        {"SPS, PPS, IDR", kFourCCH264, part, kAll, kSps.size() + kPps.size()},
        {"delimiter first", kFourCCH264, Cat({{0, 0, 0, 1, 0x09, 0x10}, part}), kAll,
         6 + kSps.size() + kPps.size()},
        {"SEI after the sets", kFourCCH264, Cat({kSps, kPps, kSei, kIdr}), kAll,
         kSps.size() + kPps.size()},
        {"two PPS", kFourCCH264, Cat({kSps, kPps, kPps, kIdr}), kAll,
         kSps.size() + 2 * kPps.size()},
        {"no SPS", kFourCCH264, Cat({kPps, kIdr}), kAll, 0},
        {"sets alone", kFourCCH264, Cat({kSps, kPps}), kAll, 0},
        {"slice behind a three-byte start code", kFourCCH264,
         Cat({kSps, kPps, {0, 0, 1, 0x65, 0x88}}), kAll, 0},
        {"length ends before the slice's NAL byte", kFourCCH264, part, part.size() - 3, 0},
        {"length ends just after it", kFourCCH264, part, part.size() - 2,
         kSps.size() + kPps.size()},
        {"NAL byte last in the window", kFourCCH264, lastInWindow, kAll, 251},
        {"NAL byte past the window", kFourCCH264, pastWindow, kAll, 0},
        {"H.264 bytes under MJPG", kFourCCMjpg, part, kAll, 0},
        {"MPEG-4 key frame", kFourCCMpg4, mpeg4, kAll, mpeg4.size() - kVop.size()},
        {"the same as M4S2", kFourCCM4s2, mpeg4, kAll, mpeg4.size() - kVop.size()},
        {"GOV stays in the header", kFourCCMpg4, Cat({kVos, kVol, kGov, kVop}), kAll,
         kVos.size() + kVol.size() + kGov.size()},
        {"a second sequence ends it", kFourCCMpg4, Cat({kVos, kVol, kVos, kVol}), kAll,
         kVos.size() + kVol.size()},
        {"VOP without a sequence", kFourCCMpg4, Cat({kVol, kVop}), kAll, 0},
        {"length cuts the VOP start code", kFourCCMpg4, mpeg4, mpeg4.size() - 3, 0},
        {"VOP start code last in the window", kFourCCMpg4, mpeg4LastInWindow, kAll, 60},
        {"VOP start code past the window", kFourCCMpg4, mpeg4PastWindow, kAll, 0},
        {"MPEG-4 bytes under XVID", kFourCCXvid, mpeg4, kAll, 0},
        {"empty", kFourCCH264, Bytes{}, kAll, 0},
    };
    for (const HeaderRow& row : rows) {
        // An exact-size copy, so a read past the length is a read past the allocation.
        const size_t length = std::min(row.length, row.bytes.size());
        const Bytes exact(row.bytes.begin(), row.bytes.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_EQ(CodecHeaderLength(row.fourcc, exact.data(), exact.size()), row.expected)
            << row.what;
    }
    // A null buffer gives 0, whatever length is claimed.
    EXPECT_EQ(CodecHeaderLength(kFourCCH264, nullptr, 100), 0u);
}

// Real encoders' key frames, as the streaming library delivers them: the header ends where the
// parameter sets (or the MPEG-4 configuration) do.
TEST(CodecHeaderLength, RealEncoderOutput) {
    // Two 320x240 test frames are encoded with ffmpeg, by x264 and by the MPEG-4 encoder, and
    // split into frames, the first a key frame.
    testing_support::ScratchFolder folder;
    const std::string source = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 ";
    const Bytes h264 = testing_support::FfmpegEncode(
        folder, "x.h264", source + "-pix_fmt yuv420p -c:v libx264 -x264-params aud=1 -f h264");
    const Bytes mpeg4 =
        testing_support::FfmpegEncode(folder, "x.m4v", source + "-c:v mpeg4 -f m4v");
    const std::vector<Bytes> h264Frames = testing_support::SplitH264(h264);
    const std::vector<Bytes> mpeg4Frames = testing_support::SplitMpeg4(mpeg4);
    ASSERT_EQ(h264Frames.size(), 2u);
    ASSERT_EQ(mpeg4Frames.size(), 2u);

    const Bytes& key = h264Frames[0];
    const size_t length = CodecHeaderLength(kFourCCH264, key.data(), key.size());
    ASSERT_GT(length, 0u);
    // A four-byte start code and a NAL byte must follow the header, so the reads at length to
    // length+4 stay inside.
    ASSERT_LE(length + 5, key.size());
    // The header: an SPS then a PPS, nothing else; what follows is neither.
    EXPECT_EQ(key[4] & 0x1F, 7);
    size_t startCodes = 0;
    // Counts 00 00 01 patterns that begin at least four bytes before the header's end. Each
    // four-byte start code holds one, so 2 means two units.
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1) {
            ++startCodes;
        }
    }
    EXPECT_EQ(startCodes, 2u);
    EXPECT_EQ(Bytes(key.begin() + static_cast<ptrdiff_t>(length),
                    key.begin() + static_cast<ptrdiff_t>(length) + 4),
              (Bytes{0, 0, 0, 1}));
    // The unit after the header must be an IDR slice (5) or an SEI (6), so no slice is left inside
    // the header.
    const int next = key[length + 4] & 0x1F;
    EXPECT_TRUE(next == 5 || next == 6) << next;
    // The second frame is not a key frame and has no header.
    EXPECT_EQ(CodecHeaderLength(kFourCCH264, h264Frames[1].data(), h264Frames[1].size()), 0u);

    const Bytes& vop = mpeg4Frames[0];
    const size_t vopAt = CodecHeaderLength(kFourCCMpg4, vop.data(), vop.size());
    ASSERT_GT(vopAt, 0u);
    // The MPEG-4 key frame starts with code 0xB0, and its header ends exactly at the 0xB6 start
    // code.
    EXPECT_EQ(Bytes(vop.begin(), vop.begin() + 4), (Bytes{0, 0, 1, 0xB0}));
    EXPECT_EQ(Bytes(vop.begin() + static_cast<ptrdiff_t>(vopAt),
                    vop.begin() + static_cast<ptrdiff_t>(vopAt) + 4),
              (Bytes{0, 0, 1, 0xB6}));
    EXPECT_EQ(CodecHeaderLength(kFourCCMpg4, mpeg4Frames[1].data(), mpeg4Frames[1].size()), 0u);
}

// User data start code 0xB2, eight build characters, then a zero: 13 bytes. Exactly eight
// characters are copied from build.
Bytes XvidUserData(const char* build) {
    Bytes data = {0, 0, 1, 0xB2};
    data.insert(data.end(), build, build + 8);
    data.push_back(0);
    return data;
}

TEST(SupportedCodecFourCC, Tags) {
    const Bytes sequence = Cat({kVos, kVo, kVideoObject, kVol});
    const Bytes build37 = Cat({sequence, XvidUserData("XviD0037"), kVop});
    // 115 filler bytes plus 13 put the terminating zero at offset 127, the last of a 128-byte
    // window. pastWindow moves it to 128.
    const Bytes lastInWindow = Cat({Filler(128 - 13), XvidUserData("XviD0037")});
    const Bytes pastWindow = Cat({Filler(128 - 12), XvidUserData("XviD0037")});
    Bytes unterminated = build37;
    // The zero sits 12 bytes after the user data start, so this replaces the terminator.
    unterminated[sequence.size() + 12] = 'x';

    struct Row {
        const char* what;
        uint32_t fourcc;
        const Bytes* header;  // null: no header given
        size_t length;
        uint32_t expected;
    };
    // A supported tag is returned as given, X_ID returns XVID, and PCMU, META and 0 give 0. XVID
    // or X_ID with no header is taken. With a header it needs XviD0037 user data, zero-ended,
    // inside both the 128-byte window and the given length.
    const Row rows[] = {
        {"g711", kFourCCG711, nullptr, 0, kFourCCG711},
        {"g726", kFourCCG726, nullptr, 0, kFourCCG726},
        {"PCM_", kFourCCPcm, nullptr, 0, kFourCCPcm},
        {"M4S2", kFourCCM4s2, &build37, kAll, kFourCCM4s2},
        {"MPG4", kFourCCMpg4, nullptr, 0, kFourCCMpg4},
        {"H264", kFourCCH264, nullptr, 0, kFourCCH264},
        {"MJPG", kFourCCMjpg, nullptr, 0, kFourCCMjpg},
        {"PCMU", kFourCCPcmu, nullptr, 0, 0},
        {"META", kFourCCMeta, nullptr, 0, 0},
        {"no tag", 0, nullptr, 0, 0},
        {"XVID, no header", kFourCCXvid, nullptr, 0, kFourCCXvid},
        {"X_ID, no header", kFourCCXid, nullptr, 0, kFourCCXvid},
        {"XVID, build 37", kFourCCXvid, &build37, kAll, kFourCCXvid},
        {"X_ID, build 37", kFourCCXid, &build37, kAll, kFourCCXvid},
        {"XVID, without user data", kFourCCXvid, &sequence, kAll, 0},
        {"XVID, text not ended by a zero", kFourCCXvid, &unterminated, kAll, 0},
        {"XVID, user data ends the window", kFourCCXvid, &lastInWindow, kAll, kFourCCXvid},
        {"XVID, user data past the window", kFourCCXvid, &pastWindow, kAll, 0},
        {"XVID, length cuts the zero", kFourCCXvid, &build37, sequence.size() + 12, 0},
        {"XVID, empty header", kFourCCXvid, &sequence, 0, 0},
    };
    for (const Row& row : rows) {
        if (row.header == nullptr) {
            // No header: null with length 0.
            EXPECT_EQ(SupportedCodecFourCC(row.fourcc, nullptr, 0), row.expected) << row.what;
            continue;
        }
        const size_t length = std::min(row.length, row.header->size());
        const Bytes exact(row.header->begin(),
                          row.header->begin() + static_cast<ptrdiff_t>(length));
        // A header given with no bytes is still given (an empty vector's data may be null).
        const uint8_t* bytes = exact.empty() ? row.header->data() : exact.data();
        EXPECT_EQ(SupportedCodecFourCC(row.fourcc, bytes, exact.size()), row.expected) << row.what;
    }
}

// The XviD encoder's own user data names its build: only build 37 is taken.
TEST(SupportedCodecFourCC, RealXvidOutput) {
    testing_support::ScratchFolder folder;
    Bytes stream = testing_support::FfmpegEncode(
        folder, "x.m4v",
        "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 1 -c:v libxvid -f m4v");
    ASSERT_FALSE(stream.empty());
    const Bytes marker = {0, 0, 1, 0xB2, 'X', 'v', 'i', 'D'};
    const auto at = std::search(stream.begin(), stream.end(), marker.begin(), marker.end());
    ASSERT_NE(at, stream.end());
    // The encoder's build must not already be 0037, or the first check would show nothing.
    ASSERT_NE(std::string(at + 8, at + 12), "0037");
    EXPECT_EQ(SupportedCodecFourCC(kFourCCXvid, stream.data(), stream.size()), 0u);
    // Overwrites the four build digits after "XviD" in place, making the same stream build 37.
    std::copy_n("0037", 4, at + 8);
    EXPECT_EQ(SupportedCodecFourCC(kFourCCXvid, stream.data(), stream.size()), kFourCCXvid);
    EXPECT_EQ(SupportedCodecFourCC(kFourCCXid, stream.data(), stream.size()), kFourCCXvid);
}

TEST(CodecBitCount, Tags) {
    // X_ID gives 0 here, although SupportedCodecFourCC maps it to XVID. XVID gives 12 and the
    // other video tags 24.
    const std::pair<uint32_t, int> rows[] = {
        {kFourCCM4s2, 24}, {kFourCCH264, 24}, {kFourCCMpg4, 24}, {kFourCCMjpg, 24},
        {kFourCCXvid, 12}, {kFourCCXid, 0},   {kFourCCG711, 0},  {0, 0}};
    for (const auto& [fourcc, bits] : rows) {
        EXPECT_EQ(CodecBitCount(fourcc), bits) << fourcc;
    }
}

}  // namespace
}  // namespace control
