// The frame header both products keep in front of a payload: each word at its offset under the
// control's rules and the viewer's, the round trip, records too short or longer than the payload
// they claim, and the viewer's end record.
#include "media/media_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
T At(const Bytes& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

Bytes Record(const MediaFrame& frame, const HeaderRules& rules, uint8_t fill = 0xEE) {
    Bytes bytes(frame.RecordBytes(), fill);
    WriteFrameHeader(frame, std::span<uint8_t, kMediaHeaderBytes>(bytes.data(), kMediaHeaderBytes),
                     rules);
    std::copy(frame.payload.begin(), frame.payload.end(), bytes.begin() + kMediaHeaderBytes);
    return bytes;
}

constexpr HeaderRules kControl{};
constexpr HeaderRules kViewer{.othersAs = Medium::kAudio, .flags = false, .kindFromKey = true};

// The twelve words as they must lie in the record.
struct Words {
    uint16_t kind, medium;
    uint32_t fourcc, length;
    uint16_t at12, at14;
    uint32_t flags;
    uint16_t at20, at22;
    uint32_t keyFrameCount;
    uint64_t wallTimeMs, time;
};

void ExpectWords(const Bytes& b, const Words& w) {
    EXPECT_EQ(At<uint16_t>(b, 0), w.kind);
    EXPECT_EQ(At<uint16_t>(b, 2), w.medium);
    EXPECT_EQ(At<uint32_t>(b, 4), w.fourcc);
    EXPECT_EQ(At<uint32_t>(b, 8), w.length);
    EXPECT_EQ(At<uint16_t>(b, 12), w.at12);
    EXPECT_EQ(At<uint16_t>(b, 14), w.at14);
    EXPECT_EQ(At<uint32_t>(b, 16), w.flags);
    EXPECT_EQ(At<uint16_t>(b, 20), w.at20);
    EXPECT_EQ(At<uint16_t>(b, 22), w.at22);
    EXPECT_EQ(At<uint32_t>(b, 24), 0u);  // reserved
    EXPECT_EQ(At<uint32_t>(b, 28), w.keyFrameCount);
    EXPECT_EQ(At<uint64_t>(b, 32), w.wallTimeMs);
    EXPECT_EQ(At<uint64_t>(b, 40), w.time);
}

TEST(MediaFrameHeader, WordsLandAtTheirOffsetsAndReadBackUnderEachProductsRules) {
    const std::array<uint8_t, 5> payload{1, 2, 3, 4, 5};
    MediaFrame video;
    video.medium = Medium::kVideo;
    video.kind = kKindKey;
    video.fourcc = 0x34363248;
    video.video = {1920, 1080};
    video.channel = 2;
    video.discontinuity = true;
    video.keyFrameCount = 77;
    video.wallTimeMs = 0x0102030405060708ull;
    video.time = 0x1112131415161718ull;
    video.payload = payload;
    MediaFrame delta = video;
    delta.kind = 0;  // the viewer writes every frame that is no key frame as "other"
    delta.discontinuity = false;
    MediaFrame audio;
    audio.medium = Medium::kAudio;
    audio.kind = 3;  // the control's codec parameter; the viewer's audio is no key frame then
    audio.fourcc = 0x31313767;
    audio.audio = {8000, 32, 2, 1};
    audio.channel = 1;
    audio.time = 5000;
    audio.payload = payload;
    // A medium word neither product names: video's fields for the control, audio's for the viewer.
    MediaFrame other = audio;
    other.medium = static_cast<Medium>(7);
    other.video = {640, 480};

    struct Row {
        const char* what;
        const MediaFrame& frame;
        HeaderRules rules;
        bool videoFields;  // the words at 12 and 14 hold video's fields
        Words words;
    };
    const uint64_t wall = video.wallTimeMs;
    const uint64_t time = video.time;
    // clang-format off
    const Row rows[] = {
        {"control video", video, kControl, true,
         {1, 2, video.fourcc, 5, 1080, 1920, 0x02000001, 0, 0, 77, wall, time}},
        {"control delta", delta, kControl, true,
         {0, 2, video.fourcc, 5, 1080, 1920, 0x02000000, 0, 0, 77, wall, time}},
        {"control audio", audio, kControl, false,
         {3, 1, audio.fourcc, 5, 32, 8000, 0x01000000, 1, 2, 0, 0, 5000}},
        {"control other", other, kControl, true,
         {3, 7, audio.fourcc, 5, 480, 640, 0x01000000, 0, 0, 0, 0, 5000}},
        {"viewer video", video, kViewer, true,
         {1, 2, video.fourcc, 5, 1080, 1920, 0, 0, 0, 77, wall, time}},
        {"viewer delta", delta, kViewer, true,
         {2, 2, video.fourcc, 5, 1080, 1920, 0, 0, 0, 77, wall, time}},
        {"viewer audio", audio, kViewer, false,
         {2, 1, audio.fourcc, 5, 32, 8000, 0, 1, 2, 0, 0, 5000}},
        {"viewer other", other, kViewer, false,
         {2, 7, audio.fourcc, 5, 32, 8000, 0, 1, 2, 0, 0, 5000}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes bytes = Record(row.frame, row.rules);
        ExpectWords(bytes, row.words);

        const std::optional<MediaFrame> back = ReadFrame(bytes, ShortPayload::kRefuse, row.rules);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->medium, row.frame.medium);
        EXPECT_EQ(back->kind, row.words.kind);
        EXPECT_EQ(back->fourcc, row.frame.fourcc);
        EXPECT_EQ(back->video, row.videoFields ? row.frame.video : VideoSize{});
        EXPECT_EQ(back->audio, row.videoFields ? AudioFormat{} : row.frame.audio);
        EXPECT_EQ(back->channel, row.rules.flags ? row.frame.channel : 0);
        EXPECT_EQ(back->discontinuity, row.rules.flags && row.frame.discontinuity);
        EXPECT_EQ(back->keyFrameCount, row.frame.keyFrameCount);
        EXPECT_EQ(back->wallTimeMs, row.frame.wallTimeMs);
        EXPECT_EQ(back->time, row.frame.time);
        EXPECT_EQ(back->payload.data(), bytes.data() + kMediaHeaderBytes);
        EXPECT_EQ(back->payload.size(), payload.size());
        // What was read writes back byte for byte.
        EXPECT_EQ(Record(*back, row.rules), bytes);
    }
}

// The viewer's recorder ends its queue with a frame of no medium and no payload: 48 zero bytes,
// which read back as that frame. A key frame of no medium keeps its key through a queue that
// reads it as video.
TEST(MediaFrameHeader, EndRecordIsFortyEightZeroBytes) {
    const MediaFrame end;
    const Bytes bytes = Record(end, kViewer);
    EXPECT_EQ(bytes, Bytes(kMediaHeaderBytes, 0));
    const std::optional<MediaFrame> read = ReadFrame(bytes, ShortPayload::kRefuse, kViewer);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->medium, Medium::kNone);
    EXPECT_TRUE(read->payload.empty());

    MediaFrame key;
    key.SetKey(true);
    const std::optional<MediaFrame> asVideo =
        ReadFrame(Record(key, kViewer), ShortPayload::kRefuse, kViewer, Medium::kVideo);
    ASSERT_TRUE(asVideo);
    EXPECT_EQ(asVideo->medium, Medium::kVideo);
    EXPECT_TRUE(asVideo->IsKey());
}

// Bytes shorter than the header are no frame; bytes shorter than the payload the header claims
// are none either, or with kKeep a frame of what they hold; bytes after it are not the frame's.
TEST(MediaFrameHeader, ShortAndOverlongRecords) {
    MediaFrame frame;
    frame.medium = Medium::kVideo;
    const Bytes payload(100, 0x5A);
    frame.payload = payload;
    Bytes whole = Record(frame, kControl);
    whole.resize(whole.size() + 52, 0xFF);  // bytes after the payload
    struct Case {
        size_t length;
        ShortPayload rule;
        bool read;
        size_t payload;
    };
    for (const Case& c : {
             Case{0, ShortPayload::kKeep, false, 0},
             Case{47, ShortPayload::kKeep, false, 0},
             Case{48, ShortPayload::kRefuse, false, 0},
             Case{48, ShortPayload::kKeep, true, 0},
             Case{147, ShortPayload::kRefuse, false, 0},
             Case{147, ShortPayload::kKeep, true, 99},
             Case{148, ShortPayload::kRefuse, true, 100},
             Case{200, ShortPayload::kRefuse, true, 100},
             Case{200, ShortPayload::kKeep, true, 100},
         }) {
        for (const HeaderRules& rules : {kControl, kViewer}) {
            SCOPED_TRACE(testing::Message()
                         << c.length << " bytes, rule " << static_cast<int>(c.rule));
            const auto read =
                ReadFrame(std::span<const uint8_t>(whole).first(c.length), c.rule, rules);
            ASSERT_EQ(read.has_value(), c.read);
            if (read) {
                EXPECT_EQ(read->payload.size(), c.payload);
                EXPECT_EQ(read->payload.data(), whole.data() + kMediaHeaderBytes);
            }
        }
    }
    EXPECT_EQ(ClaimedPayloadBytes(
                  std::span<const uint8_t, kMediaHeaderBytes>(whole.data(), kMediaHeaderBytes)),
              100u);
}

}  // namespace
}  // namespace media
