#include "streaming/transport/interleaved_receiver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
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

// Packets as they leave the connection, with a reply and stray bytes among them.
Bytes StreamOf(size_t packets) {
    Bytes stream;
    for (size_t i = 0; i < packets; ++i) {
        const Bytes packet = PacketOf(i);
        const Bytes head = {'$', static_cast<uint8_t>(i % 3 == 2 ? 1 : 0),
                            static_cast<uint8_t>(packet.size() >> 8),
                            static_cast<uint8_t>(packet.size() & 0xFF)};
        stream.insert(stream.end(), head.begin(), head.end());
        stream.insert(stream.end(), packet.begin(), packet.end());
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
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        platform::UniqueFd reading(fds[0]);
        platform::UniqueFd writing(fds[1]);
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

}  // namespace
}  // namespace streaming
