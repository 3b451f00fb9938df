#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "streaming/media/media_subsession.h"
#include "streaming/media/tests/g726_test_packing.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

struct Notices {
    std::mutex mutex;
    std::vector<StreamFrameInfo> seen;
};

void OnNotice(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
    auto* notices = static_cast<Notices*>(user);
    std::lock_guard lock(notices->mutex);
    notices->seen.push_back(*info);
}

uint32_t Word(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct TalkFixture {
    Notices notices;
    std::shared_ptr<rtp::FakeLink> link = std::make_shared<rtp::FakeLink>();
    uint64_t wallMicros = 1'700'000'000'000'000ull;
    std::unique_ptr<CMediaSubSession> audio;

    explicit TalkFixture(const char* codec = "PCMU") {
        SdpMedium sdp;
        sdp.mediumName = "audio";
        sdp.codecName = codec;
        sdp.clockRate = 8000;
        audio = std::make_unique<CMediaSubSession>(sdp);
        MediaContext context;
        context.mode = TRANSPORT_INTERLEAVED;
        context.twoWayMode = 2;
        context.callback.user = &notices;
        context.callback.fn1 = &OnNotice;
        context.wallMicros = [this] { return wallMicros; };
        context.rtpParams.rtcpMinIntervalMs = 600000;  // no scheduled report in the way
        EXPECT_EQ(audio->StartRtp(context, std::make_unique<rtp::FakeTransmitter>(link)), 0);
    }

    // The APP packet inside the last RTCP compound sent.
    Bytes LastApp() {
        auto sent = link->SentRtcp();
        if (sent.empty()) {
            return {};
        }
        const Bytes& compound = sent.back();
        for (size_t at = 0; at + 4 <= compound.size();) {
            size_t length = (size_t(compound[at + 2]) << 8 | compound[at + 3]) * 4 + 4;
            if (compound[at + 1] == 204) {
                return Bytes(compound.begin() + at, compound.begin() + at + length);
            }
            at += length;
        }
        return {};
    }
};

TEST(Talkback, SwitchPacketBytes) {
    TalkFixture f;
    for (bool on : {true, false}) {
        f.audio->SendTalkbackSwitch(on);
        Bytes app = f.LastApp();
        ASSERT_EQ(app.size(), 20u);
        EXPECT_EQ(app[0], 0x8F);  // version 2, subtype 15
        EXPECT_EQ(app[1], 204);
        EXPECT_EQ(Word(app, 0) & 0xFFFF, 4u);
        EXPECT_EQ(Word(app, 4), f.audio->Rtp()->LocalSsrc());
        EXPECT_EQ(Bytes(app.begin() + 8, app.begin() + 12), (Bytes{'I', 'C', 'V', 'A'}));
        EXPECT_EQ(Bytes(app.begin() + 12, app.end()),
                  (Bytes{0x00, 0xA0, 0x00, 0x01, static_cast<uint8_t>(on ? 0x0C : 0x0D), 0, 0, 0}));
    }
}

TEST(Talkback, AudioIsCutInto1444BytePacketsWithOneTimestamp) {
    struct Case {
        size_t length;
        std::vector<size_t> payloads;
    };
    for (const Case& c :
         {Case{3000, {1444, 1444, 112}}, Case{2888, {1444, 1444, 0}}, Case{100, {100}}}) {
        TalkFixture f;
        EXPECT_EQ(f.audio->SendTalkbackAudio(Bytes(c.length, 0x55)), 1);
        auto sent = f.link->SentRtp();
        ASSERT_EQ(sent.size(), c.payloads.size()) << c.length;
        uint32_t timestamp = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            auto header = rtp::ParseRtpHeader(sent[i]);
            ASSERT_TRUE(header.has_value());
            EXPECT_EQ(header->payloadLength, c.payloads[i]);
            EXPECT_EQ(header->marker, i + 1 == sent.size());
            EXPECT_EQ(header->payloadType, 96);
            EXPECT_EQ(header->ssrc, f.audio->Rtp()->LocalSsrc());
            if (i == 0) {
                timestamp = header->timestamp;
            }
            EXPECT_EQ(header->timestamp, timestamp) << "every packet of a frame has its time";
        }
    }
    TalkFixture empty;
    EXPECT_EQ(empty.audio->SendTalkbackAudio({}), 0);
}

// The host encodes G.726 as its frames arrive, in the plain packing; a camera that announced
// AAL2 gets the AAL2 packing, repacked over the whole frame though packets cut code words.
TEST(Talkback, G726GoesOutInThePackingTheCameraAnnounced) {
    struct Case {
        const char* codec;
        int bits;
        bool aal2;
    };
    const Case cases[] = {{"AAL2-G726-24", 3, true},
                          {"AAL2-G726-40", 5, true},
                          {"AAL2-G726-32", 4, true},
                          {"G726-24", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        std::vector<int> codes;
        for (int i = 0; i < 4000; ++i) {
            codes.push_back((i * 11 + i / 5) % (1 << c.bits));
        }
        const Bytes plain = test::PackG726(codes, c.bits, false);
        TalkFixture f(c.codec);
        EXPECT_EQ(f.audio->SendTalkbackAudio(plain), 1);
        Bytes sent;
        for (const Bytes& packet : f.link->SentRtp()) {
            auto header = rtp::ParseRtpHeader(packet);
            ASSERT_TRUE(header.has_value());
            sent.insert(sent.end(), packet.begin() + header->payloadOffset,
                        packet.begin() + header->payloadOffset + header->payloadLength);
        }
        EXPECT_GT(f.link->SentRtp().size(), 1u);
        EXPECT_EQ(sent, test::PackG726(codes, c.bits, c.aal2));
    }
}

TEST(Talkback, TimestampFollowsTheWallClock) {
    TalkFixture f;
    uint32_t first = f.audio->TalkbackTimestamp();
    f.wallMicros += 1'000'000;
    EXPECT_EQ(f.audio->TalkbackTimestamp() - first, 8000u);
    f.wallMicros += 62'500;  // 500 units
    EXPECT_EQ(f.audio->TalkbackTimestamp() - first, 8500u);
    // Two sends a second apart carry values 8,000 apart on the wire.
    f.audio->SendTalkbackAudio(Bytes(10, 1));
    f.wallMicros += 1'000'000;
    f.audio->SendTalkbackAudio(Bytes(10, 1));
    auto sent = f.link->SentRtp();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(rtp::ParseRtpHeader(sent[1])->timestamp - rtp::ParseRtpHeader(sent[0])->timestamp,
              8000u);
}

Bytes CameraReply(const Bytes& data) {
    Bytes packet = {0x80, 201, 0, 1, 0, 0, 0, 9};  // empty receiver report from SSRC 9
    Bytes app = {0x8F, 204, 0,  static_cast<uint8_t>(2 + (data.size() + 3) / 4), 0, 0, 0, 9, 'I',
                 'C',  'V', 'A'};
    app.insert(app.end(), data.begin(), data.end());
    while (app.size() % 4 != 0) {
        app.push_back(0);
    }
    packet.insert(packet.end(), app.begin(), app.end());
    return packet;
}

TEST(Talkback, CameraRepliesBecomeNotices) {
    struct Case {
        Bytes data;
        std::optional<uint32_t> status;  // none: ignored
    };
    const Case cases[] = {
        {{0x00, 0xA0, 0x00, 0x04, 0, 0, 0, 7}, 7u},
        {{0x00, 0xA0, 0x00, 0x04}, 0xFFFFFFFFu},
        {{0x00, 0xA0, 0x00, 0x05, 0, 0, 0, 7}, std::nullopt},
    };
    for (const Case& c : cases) {
        TalkFixture f;
        f.link->Inject(CameraReply(c.data), true);
        // The reply is handled on the session's own thread: wait for a notice that is due (a
        // loaded machine may take a while), and give one that is not the same time to show.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (c.status && std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(f.notices.mutex);
                if (!f.notices.seen.empty()) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(f.notices.mutex);
        if (!c.status) {
            EXPECT_TRUE(f.notices.seen.empty());
            continue;
        }
        ASSERT_EQ(f.notices.seen.size(), 1u);
        const StreamFrameInfo& info = f.notices.seen[0];
        EXPECT_EQ(info.word[0], 2u);
        EXPECT_EQ(info.word[1], 2u);  // the two-way mode
        EXPECT_EQ(info.word[2], f.audio->Rtp()->LocalSsrc());
        EXPECT_EQ(info.word[3], *c.status);
    }
}

}  // namespace
}  // namespace streaming
