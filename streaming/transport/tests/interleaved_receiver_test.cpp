#include "streaming/transport/interleaved_receiver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

class NoSink final : public InterleavedSink {
public:
    bool SendInterleaved(uint8_t, std::span<const uint8_t>) override { return true; }
};

// Packet i of a stream: its size and bytes tell it apart from every other.
Bytes PacketOf(size_t i) {
    const size_t sizes[] = {1, 12, 700, 1400, 1500, 9000, 65535};
    Bytes packet(sizes[i % std::size(sizes)]);
    for (size_t k = 0; k < packet.size(); ++k) {
        packet[k] = static_cast<uint8_t>(i * 31 + k * 7);
    }
    return packet;
}

// One packet framed for the connection: '$', its channel and its length.
void AppendFrame(Bytes& stream, uint8_t channel, const Bytes& packet) {
    const Bytes head = {'$', channel, static_cast<uint8_t>(packet.size() >> 8),
                        static_cast<uint8_t>(packet.size() & 0xFF)};
    stream.insert(stream.end(), head.begin(), head.end());
    stream.insert(stream.end(), packet.begin(), packet.end());
}

// Both ends of a local stream connection.
bool OpenWire(platform::UniqueFd& reading, platform::UniqueFd& writing) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return false;
    }
    reading = platform::UniqueFd(fds[0]);
    writing = platform::UniqueFd(fds[1]);
    return true;
}

// Packets as they leave the connection, with a reply and stray bytes among them.
Bytes StreamOf(size_t packets) {
    Bytes stream;
    for (size_t i = 0; i < packets; ++i) {
        AppendFrame(stream, i % 3 == 2 ? 1 : 0, PacketOf(i));
        if (i % 50 == 25) {
            const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n";
            stream.insert(stream.end(), reply.begin(), reply.end());
        }
    }
    return stream;
}

// Packets point into the blocks they were read into: a block may be written again only once
// no packet holds it, whatever the host keeps and however the bytes arrive.
TEST(InterleavedReceiver, PacketsKeepTheirBytesWhileHeldAndBlocksStayBounded) {
    struct Case {
        const char* name;
        size_t piece;  // bytes per write of the peer
        bool holdAll;  // the media keep every packet (frames that never complete)
    };
    const Case cases[] = {
        {"small pieces, packets released", 700, false},
        {"large pieces, packets released", 200000, false},
        {"small pieces, every packet held", 997, true},
        {"large pieces, every packet held", 150000, true},
    };
    constexpr size_t kPackets = 400;
    const Bytes stream = StreamOf(kPackets);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UniqueFd reading;
        platform::UniqueFd writing;
        ASSERT_TRUE(OpenWire(reading, writing));
        NoSink sink;
        RTPOverRTSPTransmitter media(sink, 0, 1);
        auto pool = rtp::PacketPool::Create();
        media.SetPool(pool);
        media.SetReaderDriven();
        RTPOverRTSPTransmitter* transmitters[] = {&media};
        InterleavedReceiver receiver;
        std::vector<rtp::RawPacket> held;
        size_t received = 0;
        size_t written = 0;
        while (received < kPackets) {
            if (written < stream.size()) {
                const size_t piece = std::min(c.piece, stream.size() - written);
                ssize_t n = ::send(writing.Get(), stream.data() + written, piece, MSG_DONTWAIT);
                written += n > 0 ? static_cast<size_t>(n) : 0;
            }
            const int rc = receiver.Receive(reading.Get());
            ASSERT_GE(rc, 0);
            ASSERT_FALSE(receiver.Split(transmitters, 1).broken);
            std::vector<rtp::RawPacket> out;
            media.Poll(out);
            for (rtp::RawPacket& packet : out) {
                const Bytes expected = PacketOf(received);
                ASSERT_EQ(packet.data.Size(), expected.size()) << "packet " << received;
                EXPECT_EQ(packet.rtcp, received % 3 == 2);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), packet.data.Data()));
                ++received;
                if (c.holdAll) {
                    held.push_back(std::move(packet));
                }
            }
        }
        EXPECT_LE(receiver.Blocks(), InterleavedReceiver::kMaxBlocks);
        if (!c.holdAll) {
            EXPECT_EQ(pool->AllocatedCount(), 0u) << "a packet was copied";
        }
        // Nothing held was written over.
        for (size_t i = 0; i < held.size(); ++i) {
            const Bytes expected = PacketOf(i);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), held[i].data.Data()))
                << "packet " << i << " changed while held";
        }
    }
}

// Once no packet holds the block, a read lands at its front again, on memory still in the cache,
// rather than walking on through the rest of the block.
TEST(InterleavedReceiver, ReadsGoBackToTheFrontOfABlockNoPacketHolds) {
    constexpr size_t kPacket = 1400;
    constexpr size_t kPiece = 10000;  // ends inside a packet, so a partial one is always left
    constexpr size_t kPackets = 300;
    Bytes stream;
    for (size_t i = 0; i < kPackets; ++i) {
        AppendFrame(stream, 0, Bytes(kPacket, static_cast<uint8_t>(i)));
    }
    platform::UniqueFd reading;
    platform::UniqueFd writing;
    ASSERT_TRUE(OpenWire(reading, writing));
    NoSink sink;
    RTPOverRTSPTransmitter media(sink, 0, 1);
    media.SetPool(rtp::PacketPool::Create());
    media.SetReaderDriven();
    RTPOverRTSPTransmitter* transmitters[] = {&media};
    InterleavedReceiver receiver;
    const uint8_t* lowest = nullptr;
    const uint8_t* highest = nullptr;
    size_t received = 0;
    for (size_t written = 0; written < stream.size();) {
        const size_t piece = std::min(kPiece, stream.size() - written);
        ASSERT_EQ(::send(writing.Get(), stream.data() + written, piece, 0),
                  static_cast<ssize_t>(piece));
        written += piece;
        ASSERT_EQ(receiver.Receive(reading.Get()), 1);
        ASSERT_FALSE(receiver.Split(transmitters, 1).broken);
        std::vector<rtp::RawPacket> out;
        media.Poll(out);  // released at the end of the step
        for (const rtp::RawPacket& packet : out) {
            ASSERT_EQ(packet.data.Size(), kPacket);
            ASSERT_EQ(packet.data.Data()[0], static_cast<uint8_t>(received)) << received;
            ++received;
            const uint8_t* data = packet.data.Data();
            lowest = lowest == nullptr ? data : std::min(lowest, data);
            highest = std::max(highest, data + kPacket);
        }
    }
    EXPECT_EQ(received, kPackets);
    EXPECT_EQ(receiver.Blocks(), 1u);
    EXPECT_LE(static_cast<size_t>(highest - lowest), kPiece + kPacket + 4)
        << "reads walked through the block";
}

// A reply longer than a block between frames is read apart from the blocks: no block grows, so
// what packets keep stays a block each, and the buffer the reply needed is not kept after it.
// What the reader is told besides the frames: packets on a channel no medium has (counted, the
// channel named), and a refusal among the replies with its CSeq, not hidden by a later 200.
TEST(InterleavedReceiver, CountsStrayChannelsAndKeepsARefusal) {
    Bytes stream;
    AppendFrame(stream, 0, PacketOf(1));
    for (size_t i = 0; i < 3; ++i) {
        AppendFrame(stream, 5, PacketOf(i));
    }
    for (const std::string reply :
         {"RTSP/1.0 501 Not Implemented\r\nCSeq: 9\r\n\r\n",
          "RTSP/1.0 200 OK\r\nCSeq: 10\r\nContent-Length: 3\r\n\r\nabc"}) {
        stream.insert(stream.end(), reply.begin(), reply.end());
    }
    AppendFrame(stream, 1, PacketOf(2));
    NoSink sink;
    RTPOverRTSPTransmitter media(sink, 0, 1);
    media.SetPool(rtp::PacketPool::Create());
    media.SetReaderDriven();
    RTPOverRTSPTransmitter* transmitters[] = {&media};
    InterleavedReceiver receiver;
    receiver.Adopt(stream);
    const InterleavedSplit split = receiver.Split(transmitters, 1);
    EXPECT_EQ(split.frames, 2u);
    EXPECT_EQ(split.stray, 3u);
    EXPECT_EQ(split.strayChannel, 5u);
    ASSERT_EQ(split.replies.size(), 2u);
    EXPECT_EQ(split.replies[0].status, 501u);
    EXPECT_EQ(CSeqOf(split.replies[0].lines), 9u);
    EXPECT_EQ(split.replies[1].status, 200u);
    EXPECT_EQ(CSeqOf(split.replies[1].lines), 10u);
    EXPECT_TRUE(receiver.Pending().empty());
}

TEST(InterleavedReceiver, ALongReplyGrowsNoBlock) {
    constexpr size_t kPacket = 1400;
    constexpr size_t kBody = 500000;
    Bytes stream;
    for (size_t i = 0; i < 40; ++i) {
        AppendFrame(stream, 0, Bytes(kPacket, static_cast<uint8_t>(i)));
    }
    const std::string head =
        "RTSP/1.0 200 OK\r\nCSeq: 7\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    stream.insert(stream.end(), head.begin(), head.end());
    stream.insert(stream.end(), kBody, 'x');
    for (size_t i = 40; i < 80; ++i) {
        AppendFrame(stream, 0, Bytes(kPacket, static_cast<uint8_t>(i)));
    }
    for (const bool holdAll : {false, true}) {
        SCOPED_TRACE(holdAll ? "every packet held" : "packets released");
        platform::UniqueFd reading;
        platform::UniqueFd writing;
        ASSERT_TRUE(OpenWire(reading, writing));
        NoSink sink;
        RTPOverRTSPTransmitter media(sink, 0, 1);
        media.SetPool(rtp::PacketPool::Create());
        media.SetReaderDriven();
        RTPOverRTSPTransmitter* transmitters[] = {&media};
        InterleavedReceiver receiver;
        std::vector<rtp::RawPacket> held;
        size_t received = 0;
        size_t most = 0;
        for (size_t written = 0; received < 80;) {
            if (written < stream.size()) {
                const size_t piece = std::min<size_t>(50000, stream.size() - written);
                ssize_t n = ::send(writing.Get(), stream.data() + written, piece, MSG_DONTWAIT);
                written += n > 0 ? static_cast<size_t>(n) : 0;
            }
            ASSERT_GE(receiver.Receive(reading.Get()), 0);
            ASSERT_FALSE(receiver.Split(transmitters, 1).broken);
            most = std::max(most, receiver.BufferBytes());
            std::vector<rtp::RawPacket> out;
            media.Poll(out);
            for (rtp::RawPacket& packet : out) {
                ASSERT_EQ(packet.data.Size(), kPacket);
                ASSERT_EQ(packet.data.Data()[0], static_cast<uint8_t>(received)) << received;
                ++received;
                if (holdAll) {
                    held.push_back(std::move(packet));
                }
            }
        }
        const size_t blocks = receiver.Blocks() * InterleavedReceiver::kBlockBytes;
        EXPECT_GT(most, kBody) << "the reply was not read whole";
        EXPECT_LE(receiver.BufferBytes(), blocks + InterleavedReceiver::kBlockBytes)
            << "a block grew, or the reply's buffer was kept";
        for (size_t i = 0; i < held.size(); ++i) {
            ASSERT_EQ(held[i].data.Data()[0], static_cast<uint8_t>(i)) << "changed while held";
        }
    }
}

// Frames of two media and of a channel nobody claims share each read; every medium gets its own
// packets, in order and each once, whether its rounds run on the reading thread or on a poll
// thread of its own that the reader must wait for while the queue is long.
TEST(InterleavedReceiver, EachMediumGetsItsPacketsInOrderFromSharedReads) {
    struct Case {
        const char* name;
        bool readerDriven;
        size_t throttleQueued;
    };
    const Case cases[] = {
        {"rounds on the reading thread", true, 100},
        {"poll threads, queue kept short", false, 3},
    };
    constexpr size_t kPackets = 3000;
    // Packet i goes to channel i % 5: 0-1 video, 2-3 audio, 4 unclaimed.
    Bytes stream;
    for (size_t i = 0; i < kPackets; ++i) {
        AppendFrame(stream, static_cast<uint8_t>(i % 5), PacketOf(i % 4 == 3 ? 3 : i));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UniqueFd reading;
        platform::UniqueFd writing;
        ASSERT_TRUE(OpenWire(reading, writing));
        NoSink sink;
        InterleavedTimings timings;
        timings.throttleQueued = c.throttleQueued;
        RTPOverRTSPTransmitter video(sink, 0, 1, timings);
        RTPOverRTSPTransmitter audio(sink, 2, 3, timings);
        auto pool = rtp::PacketPool::Create();
        RTPOverRTSPTransmitter* transmitters[] = {&video, &audio};
        for (RTPOverRTSPTransmitter* media : transmitters) {
            media->SetPool(pool);
            if (c.readerDriven) {
                media->SetReaderDriven();
            }
        }
        // What each medium took: the stream index, recovered from the channel order.
        std::vector<size_t> taken[2];
        const auto take = [&](size_t medium) {
            std::vector<rtp::RawPacket> out;
            transmitters[medium]->Poll(out);
            for (rtp::RawPacket& packet : out) {
                // The next stream index of this medium's channels.
                size_t i = taken[medium].empty() ? 0 : taken[medium].back() + 1;
                while (i < kPackets && (i % 5) / 2 != medium) {
                    ++i;
                }
                ASSERT_LT(i, kPackets);
                const Bytes expected = PacketOf(i % 4 == 3 ? 3 : i);
                ASSERT_EQ(packet.data.Size(), expected.size()) << "packet " << i;
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), packet.data.Data()))
                    << "packet " << i;
                EXPECT_EQ(packet.rtcp, i % 5 == 1 || i % 5 == 3) << "packet " << i;
                taken[medium].push_back(i);
            }
        };
        const size_t wanted[2] = {kPackets / 5 * 2, kPackets / 5 * 2};
        std::atomic<bool> stop{false};
        std::vector<std::thread> pollers;
        if (!c.readerDriven) {
            for (size_t medium = 0; medium < 2; ++medium) {
                pollers.emplace_back([&, medium] {
                    while (!stop && taken[medium].size() < wanted[medium]) {
                        if (transmitters[medium]->WaitForIncomingData(50) ==
                            rtp::WaitOutcome::kData) {
                            take(medium);
                        }
                    }
                });
            }
        }
        InterleavedReceiver receiver;
        size_t fed = 0;
        size_t written = 0;
        // Until everything is written and a read finds nothing more: a read takes what fits.
        for (int read = 1; written < stream.size() || receiver.Pending().size() > 0 || read > 0;) {
            if (written < stream.size()) {
                const size_t piece = std::min<size_t>(30000, stream.size() - written);
                ssize_t n = ::send(writing.Get(), stream.data() + written, piece, MSG_DONTWAIT);
                written += n > 0 ? static_cast<size_t>(n) : 0;
            }
            read = receiver.Receive(reading.Get());
            ASSERT_GE(read, 0);
            const InterleavedSplit split = receiver.Split(transmitters, 1);
            ASSERT_FALSE(split.broken);
            fed += split.frames;
            if (c.readerDriven) {
                take(0);
                take(1);
            }
        }
        EXPECT_EQ(fed, wanted[0] + wanted[1]) << "frames counted as handed on";
        for (RTPOverRTSPTransmitter* media : transmitters) {
            media->Flush();
        }
        for (std::thread& poller : pollers) {
            poller.join();  // ends once its medium has every packet
        }
        stop = true;
        EXPECT_EQ(taken[0].size(), wanted[0]);
        EXPECT_EQ(taken[1].size(), wanted[1]);
    }
}

}  // namespace
}  // namespace streaming
