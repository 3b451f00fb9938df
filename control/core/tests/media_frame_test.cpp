// The frame header the queues and the record buffer keep: every field lands at its offset and
// reads back as written, and bytes too short for the header or for the payload it claims read
// as no frame.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "control/core/media_frame.h"

namespace control {
namespace {

// Reads a T from any byte offset through memcpy, so offsets need not be aligned for T.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Starts from 0xEE, so a header byte the writer skipped could not pass for zero; the check at
// offset 24 shows the writer puts zeros there itself. The header goes in the first
// kMediaHeaderBytes and the payload right after it.
std::vector<uint8_t> Record(const MediaFrame& frame) {
    std::vector<uint8_t> bytes(frame.RecordBytes(), 0xEE);
    WriteFrameHeader(frame, std::span<uint8_t, kMediaHeaderBytes>(bytes.data(), kMediaHeaderBytes));
    std::memcpy(bytes.data() + kMediaHeaderBytes, frame.payload.data(), frame.payload.size());
    return bytes;
}

// Offsets: kind 0, medium 2, fourcc 4, payload length 8, 16-bit slots at 12 and 14, flags 16,
// 16-bit slots at 20 and 22, zero at 24, key frame count 28, wall time 32 and time 40. Video puts
// height at 12 and width at 14. Audio {8000, 16, 1, 1} puts 16 at 12, 8000 at 14, and 1 at both 20
// and 22.
TEST(MediaFrameHeader, FieldsLandAtTheirOffsetsAndReadBack) {
    const std::array<uint8_t, 5> payload{1, 2, 3, 4, 5};
    MediaFrame video;
    video.medium = Medium::kVideo;
    video.kind = 1;
    video.fourcc = 0x34363248;
    video.video = {1920, 1080};
    video.channel = 2;
    video.discontinuity = true;
    video.keyFrameCount = 77;
    video.wallTimeMs = 0x0102030405060708ull;
    video.time = 0x1112131415161718ull;
    video.payload = payload;
    MediaFrame audio;
    audio.medium = Medium::kAudio;
    audio.kind = 3;
    audio.fourcc = 0x31313767;
    audio.audio = {8000, 16, 1, 1};
    audio.time = 5000;
    audio.payload = payload;

    struct Row {
        const char* what;
        MediaFrame frame;
        uint16_t at12, at14, at20, at22;
        uint32_t flags;
    };
    // The video row's flags word holds its channel and discontinuity. The audio row leaves both at
    // their defaults, and its flags read 0.
    const Row rows[] = {{"video", video, 1080, 1920, 0, 0, 0x02000001},
                        {"audio", audio, 16, 8000, 1, 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<uint8_t> bytes = Record(row.frame);
        EXPECT_EQ(At<uint16_t>(bytes, 0), row.frame.kind);
        EXPECT_EQ(At<uint16_t>(bytes, 2), static_cast<uint16_t>(row.frame.medium));
        EXPECT_EQ(At<uint32_t>(bytes, 4), row.frame.fourcc);
        EXPECT_EQ(At<uint32_t>(bytes, 8), payload.size());
        EXPECT_EQ(At<uint16_t>(bytes, 12), row.at12);
        EXPECT_EQ(At<uint16_t>(bytes, 14), row.at14);
        EXPECT_EQ(At<uint32_t>(bytes, 16), row.flags);
        EXPECT_EQ(At<uint16_t>(bytes, 20), row.at20);
        EXPECT_EQ(At<uint16_t>(bytes, 22), row.at22);
        EXPECT_EQ(At<uint32_t>(bytes, 24), 0u);
        EXPECT_EQ(At<uint32_t>(bytes, 28), row.frame.keyFrameCount);
        EXPECT_EQ(At<uint64_t>(bytes, 32), row.frame.wallTimeMs);
        EXPECT_EQ(At<uint64_t>(bytes, 40), row.frame.time);

        const std::optional<MediaFrame> back = ReadFrame(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->medium, row.frame.medium);
        EXPECT_EQ(back->kind, row.frame.kind);
        EXPECT_EQ(back->fourcc, row.frame.fourcc);
        EXPECT_EQ(back->video, row.frame.video);
        EXPECT_EQ(back->audio, row.frame.audio);
        EXPECT_EQ(back->channel, row.frame.channel);
        EXPECT_EQ(back->discontinuity, row.frame.discontinuity);
        EXPECT_EQ(back->keyFrameCount, row.frame.keyFrameCount);
        EXPECT_EQ(back->wallTimeMs, row.frame.wallTimeMs);
        EXPECT_EQ(back->time, row.frame.time);
        // The payload is not copied: it points into the given bytes right after the header, so
        // those bytes must outlive the frame read from them.
        EXPECT_EQ(back->payload.data(), bytes.data() + kMediaHeaderBytes);
        EXPECT_EQ(back->payload.size(), payload.size());
    }
}

// ReadFrame refuses bytes shorter than the header, or shorter than the header plus the payload
// length it claims. The one exception is kKeep, which cuts the payload to what is present. Bytes
// past the claimed payload are left out.
TEST(MediaFrameHeader, BytesShortOfWhatTheHeaderClaimsAreNoFrame) {
    const std::array<uint8_t, 5> payload{1, 2, 3, 4, 5};
    MediaFrame frame;
    frame.payload = payload;
    const std::vector<uint8_t> bytes = Record(frame);
    const std::span<const uint8_t> all(bytes);
    EXPECT_TRUE(ReadFrame(all));
    EXPECT_FALSE(ReadFrame(all.first(bytes.size() - 1)));
    EXPECT_FALSE(ReadFrame(all.first(kMediaHeaderBytes - 1)));
    EXPECT_FALSE(ReadFrame({}));
    // Cut to what the bytes hold, when the reader asks for it.
    const std::optional<MediaFrame> cut =
        ReadFrame(all.first(bytes.size() - 2), ShortPayload::kKeep);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->payload.size(), payload.size() - 2);
    // Even with kKeep, the whole header has to be there.
    EXPECT_FALSE(ReadFrame(all.first(kMediaHeaderBytes - 1), ShortPayload::kKeep));
    // Bytes past the payload are not the frame's.
    std::vector<uint8_t> longer = bytes;
    longer.resize(bytes.size() + 10);
    ASSERT_TRUE(ReadFrame(longer));
    EXPECT_EQ(ReadFrame(longer)->payload.size(), payload.size());
    // ClaimedPayloadBytes reads just the length field of a header-sized span.
    EXPECT_EQ(ClaimedPayloadBytes(
                  std::span<const uint8_t, kMediaHeaderBytes>(bytes.data(), kMediaHeaderBytes)),
              payload.size());
}

}  // namespace
}  // namespace control
