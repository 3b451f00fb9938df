// The frames' byte form: what the library writes reads into the frame the viewer's parts pass,
// and what the queues write reads back the same.
#include "viewer/core/frame_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream_records.h"
#include "viewer/core/channel_rules.h"

namespace viewer {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFourCCH264 = FourccWord("H264");
constexpr uint32_t kFourCCG726 = FourccWord("g726");
constexpr uint32_t kFourCCG711 = FourccWord("g711");

Bytes Record(const MEDIA_FRAME_HEADER& h, size_t payloadBytes) {
    Bytes bytes(sizeof h + payloadBytes);
    std::memcpy(bytes.data(), &h, sizeof h);
    for (size_t i = 0; i < payloadBytes; ++i) {
        bytes[sizeof h + i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

MEDIA_FRAME_HEADER Header(const Bytes& record) {
    MEDIA_FRAME_HEADER h;
    std::memcpy(&h, record.data(), sizeof h);
    return h;
}

// Every field of the library's header lands where its medium says, and writes back in place;
// only the flags (with the camera's channel index) and the reserved word are not carried.
TEST(FrameRecord, LibraryHeadersReadAndWriteBack) {
    MEDIA_FRAME_HEADER video{};
    video.kind = 1;
    video.medium = 2;
    video.fourcc = kFourCCH264;
    video.length = 300;
    video.heightOrFormat = 720;
    video.widthOrRate = 1280;
    video.flags = 0x07000000;
    video.reserved = 9;
    video.keyFrameCount = 41;
    video.wallTimeMs = 1'700'000'000'123;
    video.timestamp = 0x1'2345'6789;
    MEDIA_FRAME_HEADER delta = video;
    delta.kind = 2;
    MEDIA_FRAME_HEADER audio{};
    audio.kind = 1;
    audio.medium = 1;
    audio.fourcc = kFourCCG726;
    audio.length = 80;
    audio.heightOrFormat = 32;  // kbit/s
    audio.widthOrRate = 8000;
    audio.audioLaw = 1;
    audio.channels = 2;
    audio.timestamp = 160;

    struct Case {
        const char* name;
        MEDIA_FRAME_HEADER header;
        FrameMedium medium;
        bool key;
        PictureSize picture;
        AudioFormat format;
    };
    for (const Case& c : {
             Case{"key frame", video, FrameMedium::kVideo, true, {1280, 720}, {}},
             Case{"delta frame", delta, FrameMedium::kVideo, false, {1280, 720}, {}},
             Case{"audio", audio, FrameMedium::kAudio, true, {}, {8000, 32, 2, 1}},
         }) {
        SCOPED_TRACE(c.name);
        const Bytes record = Record(c.header, c.header.length);
        const auto frame = ReadFrameRecord(record.data(), record.size());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->medium, c.medium);
        EXPECT_EQ(frame->IsKey(), c.key);
        EXPECT_EQ(frame->fourcc, c.header.fourcc);
        EXPECT_EQ(frame->video, c.picture);
        EXPECT_EQ(frame->audio, c.format);
        EXPECT_EQ(frame->keyFrameCount, c.header.keyFrameCount);
        EXPECT_EQ(frame->time, c.header.timestamp);
        EXPECT_EQ(frame->wallTimeMs, c.header.wallTimeMs);
        EXPECT_EQ(frame->payload.data(), record.data() + 48);
        EXPECT_EQ(frame->payload.size(), c.header.length);

        Bytes written(FrameRecordBytes(*frame));
        WriteFrameRecord(*frame, written.data());
        MEDIA_FRAME_HEADER want = c.header;
        want.flags = 0;
        want.reserved = 0;
        EXPECT_EQ(std::memcmp(written.data(), &want, sizeof want), 0);
        EXPECT_TRUE(std::equal(written.begin() + 48, written.end(), record.begin() + 48));
    }
}

// The recorder's end record: no medium, no payload, 48 zero bytes both ways.
TEST(FrameRecord, EndRecordIsFortyEightZeroBytes) {
    const MediaFrame end;
    Bytes written(FrameRecordBytes(end), 0xEE);
    ASSERT_EQ(written.size(), 48u);
    WriteFrameRecord(end, written.data());
    EXPECT_EQ(written, Bytes(48, 0));
    const auto read = ReadFrameRecord(written.data(), written.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->medium, FrameMedium::kNone);
    EXPECT_TRUE(read->payload.empty());

    // A key frame stays one whatever its medium, so a queue that reads it as video decodes it.
    MediaFrame key;
    key.SetKey(true);
    WriteFrameRecord(key, written.data());
    const auto asVideo = ReadFrameRecordAs(FrameMedium::kVideo, written.data(), written.size());
    ASSERT_TRUE(asVideo);
    EXPECT_TRUE(asVideo->IsKey());
    EXPECT_EQ(asVideo->medium, FrameMedium::kVideo);
}

// Bytes that are no whole frame: none, or with kKeep the payload they hold; bytes after the
// declared payload are never part of it.
TEST(FrameRecord, ShortAndLongRecords) {
    MEDIA_FRAME_HEADER h{};
    h.kind = 1;
    h.medium = 2;
    h.length = 100;
    const Bytes whole = Record(h, 100);
    struct Case {
        const char* name;
        const uint8_t* data;
        size_t length;
        ShortPayload rule;
        bool read;
        size_t payload;
    };
    for (const Case& c : {
             Case{"no bytes", nullptr, 0, ShortPayload::kKeep, false, 0},
             Case{"47 bytes", whole.data(), 47, ShortPayload::kKeep, false, 0},
             Case{"header only, refused", whole.data(), 48, ShortPayload::kRefuse, false, 0},
             Case{"header only, kept", whole.data(), 48, ShortPayload::kKeep, true, 0},
             Case{"one byte short", whole.data(), 147, ShortPayload::kRefuse, false, 0},
             Case{"one byte short, kept", whole.data(), 147, ShortPayload::kKeep, true, 99},
             Case{"whole", whole.data(), 148, ShortPayload::kRefuse, true, 100},
             Case{"bytes after it", whole.data(), 148, ShortPayload::kRefuse, true, 100},
         }) {
        SCOPED_TRACE(c.name);
        Bytes bytes(c.data, c.data + c.length);
        if (std::strcmp(c.name, "bytes after it") == 0) {
            bytes.resize(200, 0xFF);
        }
        const auto frame =
            ReadFrameRecord(c.data == nullptr ? nullptr : bytes.data(), bytes.size(), c.rule);
        ASSERT_EQ(frame.has_value(), c.read);
        if (frame) {
            EXPECT_EQ(frame->payload.size(), c.payload);
        }
    }
}

// A frame written at an odd offset of a ring reads back whole: no field depends on alignment.
TEST(FrameRecord, UnalignedRecordsRoundTrip) {
    const Bytes pcm = {1, 2, 3, 4, 5};
    MediaFrame talk;
    talk.medium = FrameMedium::kAudio;
    talk.SetKey(true);
    talk.fourcc = kFourCCG711;
    talk.audio = {8000, 16, 1, 1};
    talk.time = 77;
    talk.payload = pcm;
    Bytes ring(3 + FrameRecordBytes(talk));
    WriteFrameRecord(talk, ring.data() + 3);
    const auto read = ReadFrameRecord(ring.data() + 3, ring.size() - 3);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->audio, talk.audio);
    EXPECT_EQ(read->time, 77u);
    EXPECT_EQ(Bytes(read->payload.begin(), read->payload.end()), pcm);
    EXPECT_EQ(Header(Bytes(ring.begin() + 3, ring.end())).kind, 1);
}

}  // namespace
}  // namespace viewer
