/*
 * Runs ReadInterleaved against a real loopback TCP connection whose far end the test writes as a
 * camera. Frames must reach the transmitter that owns their channel, and replies, noise and
 * unclaimed frames must be consumed. Waiting, aborting and reading a long backlog in order are
 * also covered. The last test sends from four threads at once through a sink that frames each
 * packet, then checks that every frame arrives whole on the camera's end. Link supplies the socket
 * pair. Media supplies two transmitters sharing one packet pool, video on channels 1-2 and audio
 * on 3-4.
 */
#include "streaming/transport/rtp_over_rtsp_transmitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "testing/loopback_listener.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds an interleaved frame: '$', the channel, the packet length as two big-endian bytes, then
// the packet. For example, 1400 bytes gives the length bytes 0x05 0x78.
Bytes Frame(uint8_t channel, const Bytes& packet) {
    Bytes out = {'$', channel, static_cast<uint8_t>(packet.size() >> 8),
                 static_cast<uint8_t>(packet.size() & 0xFF)};
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Sends packets over `connection` with the same 4-byte framing as Frame. Only the
// concurrent-sender test sets `connection`, so it must be set before anything sends.
struct ConnectionSink final : InterleavedSink {
    CTcpSocket* connection = nullptr;
    bool SendInterleaved(uint8_t channel, std::span<const uint8_t> packet) override {
        const uint8_t head[4] = {'$', channel, static_cast<uint8_t>(packet.size() >> 8),
                                 static_cast<uint8_t>(packet.size())};
        return connection->Send(head, packet);
    }
};

// A connected pair: our connection, and the camera's end written by the test.
struct Link {
    testing_support::LoopbackListener listener;
    CTcpSocket connection;
    platform::UniqueFd camera;
    // Connects first, so that Accept finds the pending connection and `camera` becomes the
    // test-written end.
    Link() {
        CON_OBJ con{};
        std::strcpy(con.host, "127.0.0.1");
        con.port = listener.Port();
        con.timeout = 2;
        EXPECT_TRUE(connection.ConnectRtsp(con).Ok());
        camera = listener.Accept();
    }
    void Write(const Bytes& bytes) {
        testing_support::Write(
            camera.Get(),
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

// Short waits let tests on a silent or closed connection end within about half a second.
InterleavedTimings Fast() {
    InterleavedTimings t;
    t.headerWaitMs = 500;
    t.replyWaitMs = 500;
    t.packetWaitMs = 500;
    return t;
}

struct Media {
    ConnectionSink sink;
    std::shared_ptr<rtp::PacketPool> pool = rtp::PacketPool::Create();
    // Channel 1 carries video RTP and channel 2 its RTCP, as the rtcp flags checked below show.
    // Audio uses 3 and 4 the same way.
    RTPOverRTSPTransmitter video{sink, 1, 2, Fast()};
    RTPOverRTSPTransmitter audio{sink, 3, 4, Fast()};
    Media() {
        video.SetPool(pool);
        audio.SetPool(pool);
    }
    std::vector<RTPOverRTSPTransmitter*> All() { return {&video, &audio}; }
    static std::vector<rtp::RawPacket> Take(RTPOverRTSPTransmitter& t) {
        std::vector<rtp::RawPacket> out;
        t.Poll(out);
        return out;
    }
};

Bytes Packet(size_t size, uint8_t fill) {
    return Bytes(size, fill);
}

// Five packets should arrive in all. Video gets channel 1 (100 bytes), channel 2 (28) and channel
// 1 (1400). Audio gets channel 3 (160) and channel 4 (40).
TEST(ReadInterleaved, FramesReachTheMediumOfTheirChannel) {
    Link link;
    Media media;
    Bytes stream;
    for (const Bytes& part :
         {Frame(1, Packet(100, 0xA1)), Frame(2, Packet(28, 0xB2)), Frame(3, Packet(160, 0xC3)),
          // a keep-alive reply with a body between frames
          Text("RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 6\r\n\r\nhello!"),
          Frame(9, Packet(50, 0xEE)),  // nobody claims channel 9: read and dropped
          Frame(1, Bytes{}),           // empty frame: skipped
          Text("xyz"),                 // garbage: skipped up to the next '$'
          Frame(4, Packet(40, 0xD4)), Frame(1, Packet(1400, 0xA5))}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    link.Write(stream);
    auto transmitters = media.All();
    int steps = 0;
    // Reads until all five packets are queued. The 20-step bound stops a stuck reader from looping
    // forever.
    while (media.video.Queued() + media.audio.Queued() < 5 && steps < 20) {
        ASSERT_EQ(ReadInterleaved(link.connection, transmitters, Fast()), 1);
        ++steps;
    }
    auto video = Media::Take(media.video);
    auto audio = Media::Take(media.audio);
    ASSERT_EQ(video.size(), 3u);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_FALSE(video[0].rtcp);
    EXPECT_EQ(video[0].data.Size(), 100u);
    EXPECT_EQ(video[0].data.Data()[99], 0xA1);
    EXPECT_TRUE(video[1].rtcp);  // channel 2 of the 1-2 pair
    EXPECT_EQ(video[1].data.Size(), 28u);
    EXPECT_EQ(video[2].data.Size(), 1400u);
    EXPECT_EQ(video[2].data.Data()[0], 0xA5);
    EXPECT_FALSE(audio[0].rtcp);
    EXPECT_TRUE(audio[1].rtcp);
    EXPECT_EQ(audio[1].data.Data()[0], 0xD4);
    // Nothing is left unread, including the reply body, the dropped frames and the noise.
    EXPECT_EQ(link.connection.Buffered(), 0u);
}

TEST(ReadInterleaved, ClosedOrSilentConnectionEndsTheReader) {
    {
        Link link;
        Media media;
        Bytes half = Frame(1, Packet(100, 1));
        // Keeps the 4-byte header and 46 of its 100 packet bytes. The peer then closes mid-packet.
        half.resize(50);
        link.Write(half);
        link.camera.Reset();
        auto transmitters = media.All();
        EXPECT_EQ(ReadInterleaved(link.connection, transmitters, Fast()), 0);
    }
    {
        Link link;
        Media media;
        auto transmitters = media.All();
        // Nothing is written, so the header wait runs out and the reader returns 0.
        EXPECT_EQ(ReadInterleaved(link.connection, transmitters, Fast()), 0);  // header wait
    }
}

TEST(RtpOverRtspTransmitter, WaitWakesOnPacketAndOnAbort) {
    Link link;
    Media media;
    // The write comes 30 ms late so that WaitForIncomingData is already blocking when the packet
    // is queued.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        link.Write(Frame(1, Packet(20, 7)));
        auto transmitters = media.All();
        ReadInterleaved(link.connection, transmitters, Fast());
    });
    EXPECT_EQ(media.video.WaitForIncomingData(3000), rtp::WaitOutcome::kData);
    feeder.join();
    EXPECT_EQ(Media::Take(media.video).size(), 1u);
    media.video.AbortWait();
    // The test expects one AbortWait to end exactly one wait. The following wait then simply times
    // out.
    EXPECT_EQ(media.video.WaitForIncomingData(3000), rtp::WaitOutcome::kAborted);
    EXPECT_EQ(media.video.WaitForIncomingData(10), rtp::WaitOutcome::kTimeout);
}

TEST(RtpOverRtspTransmitter, LongQueueSlowsTheReaderButLosesNothing) {
    Link link;
    Media media;
    Bytes stream;
    // Each 10-byte packet is filled with its index, so the checks below can verify order and catch
    // any loss.
    for (int i = 0; i < 150; ++i) {
        Bytes frame = Frame(1, Packet(10, static_cast<uint8_t>(i)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    link.Write(stream);
    auto transmitters = media.All();
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(ReadInterleaved(link.connection, transmitters, Fast()), 1);
    }
    auto packets = Media::Take(media.video);
    ASSERT_EQ(packets.size(), 150u);
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(packets[i].data.Data()[0], static_cast<uint8_t>(i));
    }
}

TEST(RtpOverRtspTransmitter, ConcurrentSendersKeepEveryFrameWhole) {
    Link link;
    Media media;
    media.sink.connection = &link.connection;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // Even threads send video RTP (channel 1) and odd threads send audio RTCP (channel 4).
        // Thread t sends packets of 100+37t bytes filled with t, giving 100, 137, 174 and 211
        // bytes.
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Bytes packet(100 + 37 * t, static_cast<uint8_t>(t));
                if (t % 2 == 0) {
                    media.video.SendRtp(packet);
                } else {
                    media.audio.SendRtcp(packet);
                }
            }
        });
    }
    // Read the camera's side as a stream of frames while the senders run.
    int counts[kThreads] = {};
    Bytes buffer;
    size_t frames = 0;
    uint8_t chunk[65536];
    while (frames < kThreads * kPerThread) {
        ssize_t n = ::recv(link.camera.Get(), chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        buffer.insert(buffer.end(), chunk, chunk + n);
        size_t at = 0;
        // Parses whole frames from `at`. A frame whose length bytes promise more than is buffered
        // waits for the next recv.
        while (buffer.size() - at >= 4) {
            ASSERT_EQ(buffer[at], '$') << "frames interleaved mid-way";
            size_t length = buffer[at + 2] << 8 | buffer[at + 3];
            if (buffer.size() - at < 4 + length) {
                break;
            }
            uint8_t who = buffer[at + 4];
            ASSERT_LT(who, kThreads);
            EXPECT_EQ(length, 100u + 37 * who);
            // The channel must match the sender: 1 for video RTP, 4 for audio RTCP.
            EXPECT_EQ(buffer[at + 1], who % 2 == 0 ? 1 : 4);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(buffer[at + 4 + i], who);
            }
            ++counts[who];
            ++frames;
            at += 4 + length;
        }
        // Drops only the complete frames parsed, keeping any partial frame for the next read.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(at));
    }
    for (auto& sender : senders) {
        sender.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], kPerThread);
    }
}

}  // namespace
}  // namespace streaming
