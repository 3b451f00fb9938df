#include "streaming/rtp/rtp_sources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace streaming::rtp {
namespace {

constexpr uint32_t kA = 0xAAAA0001;
constexpr uint32_t kB = 0xBBBB0002;

// One step of a case: a packet arriving, or the consumer taking everything queued.
struct Step {
    uint32_t ssrc;  // 0: take all
    uint16_t sequence;
};
constexpr Step TakeAll{0, 0};

class SourcesFixture {
public:
    explicit SourcesFixture(size_t maxQueued = RtpSources::kDefaultMaxQueued)
        : m_sources(maxQueued) {}

    bool Add(uint32_t ssrc, uint16_t sequence, uint32_t timestamp = 0, uint64_t atMs = 0) {
        PacketBuffer buffer = m_pool->Acquire(13);
        RtpHeader header;
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        header.ssrc = ssrc;
        header.payloadOffset = 12;
        header.payloadLength = 1;
        buffer.Data()[12] = static_cast<uint8_t>(sequence);
        return m_sources.Add(std::move(buffer), header, atMs) != nullptr;
    }

    // "ssrc:sequence/extended" for every packet taken, source by source.
    std::vector<std::string> TakeAll() {
        std::vector<std::string> taken;
        for (bool more = m_sources.GotoFirstSourceWithData(); more;
             more = m_sources.GotoNextSourceWithData()) {
            for (;;) {
                // A peek shows the packet the next take returns and leaves it queued.
                const RtpPacket* next = m_sources.PeekNextPacket();
                const uint32_t peeked = next ? next->ExtendedSequenceNumber() : 0;
                auto packet = m_sources.GetNextPacket();
                EXPECT_EQ(next != nullptr, packet.has_value());
                if (!packet) {
                    break;
                }
                EXPECT_EQ(peeked, packet->ExtendedSequenceNumber());
                EXPECT_EQ(packet->Payload()[0], static_cast<uint8_t>(packet->SequenceNumber()));
                taken.push_back((packet->Ssrc() == kA ? "A:" : "B:") +
                                std::to_string(packet->SequenceNumber()) + "/" +
                                std::to_string(packet->ExtendedSequenceNumber()));
            }
        }
        return taken;
    }

    RtpSources& Sources() { return m_sources; }

private:
    std::shared_ptr<PacketPool> m_pool = PacketPool::Create();
    RtpSources m_sources;
};

TEST(RtpSources, OrdersAndDrops) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> taken;
    } cases[] = {
        {"in order", {{kA, 1}, {kA, 2}, {kA, 3}}, {"A:1/1", "A:2/2", "A:3/3"}},
        {"reordered", {{kA, 3}, {kA, 1}, {kA, 2}}, {"A:1/1", "A:2/2", "A:3/3"}},
        {"duplicates", {{kA, 1}, {kA, 2}, {kA, 2}, {kA, 3}, {kA, 1}}, {"A:1/1", "A:2/2", "A:3/3"}},
        {"late after taken",
         {{kA, 10}, {kA, 12}, TakeAll, {kA, 11}, {kA, 12}, {kA, 13}},
         {"A:10/10", "A:12/12", "A:13/13"}},
        {"wrap keeps order",
         {{kA, 65535}, {kA, 0}, {kA, 65534}, {kA, 1}},
         {"A:65534/65534", "A:65535/65535", "A:0/65536", "A:1/65537"}},
        {"wrap across a take",
         {{kA, 65533}, {kA, 65535}, TakeAll, {kA, 0}, {kA, 65534}},
         {"A:65533/65533", "A:65535/65535", "A:0/65536"}},
        {"sources kept apart",
         {{kA, 1}, {kB, 500}, {kA, 2}, {kB, 499}},
         {"A:1/1", "A:2/2", "B:499/499", "B:500/500"}},
        {"jump confirmed by its successor",
         {{kA, 100}, {kA, 101}, {kA, 20000}, {kA, 20001}, {kA, 20002}},
         {"A:100/100", "A:101/101", "A:20001/85537", "A:20002/85538"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourcesFixture fixture;
        std::vector<std::string> taken;
        for (const Step& step : c.steps) {
            if (step.ssrc == 0) {
                auto some = fixture.TakeAll();
                taken.insert(taken.end(), some.begin(), some.end());
            } else {
                fixture.Add(step.ssrc, step.sequence);
            }
        }
        auto rest = fixture.TakeAll();
        taken.insert(taken.end(), rest.begin(), rest.end());
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(RtpSources, QueueCapDropsOldest) {
    SourcesFixture fixture(4);
    for (uint16_t sequence = 1; sequence <= 6; ++sequence) {
        fixture.Add(kA, sequence);
    }
    EXPECT_EQ(fixture.Sources().QueuedCount(), 4u);
    EXPECT_FALSE(fixture.Add(kA, 2));  // older than all while full
    EXPECT_EQ(fixture.TakeAll(), (std::vector<std::string>{"A:3/3", "A:4/4", "A:5/5", "A:6/6"}));
}

TEST(RtpSources, SourceTableIsBounded) {
    RtpSources sources(16, 2);
    auto pool = PacketPool::Create();
    for (uint32_t ssrc = 1; ssrc <= 50; ++ssrc) {
        RtpHeader header;
        header.ssrc = ssrc;
        header.payloadOffset = 12;
        sources.Add(pool->Acquire(12), header, ssrc);
    }
    EXPECT_EQ(sources.QueuedCount(), 2u);
    ASSERT_TRUE(sources.GotoFirstSourceWithData());
    EXPECT_EQ(sources.GetNextPacket()->Ssrc(), 49u);
    ASSERT_TRUE(sources.GotoNextSourceWithData());
    EXPECT_EQ(sources.GetNextPacket()->Ssrc(), 50u);
}

TEST(RtpSources, ReportBlockCountsLoss) {
    SourcesFixture fixture;
    for (uint16_t sequence = 1; sequence <= 10; ++sequence) {
        if (sequence != 4 && sequence != 5) {
            fixture.Add(kA, sequence);
        }
    }
    std::vector<RtcpReportBlock> blocks;
    fixture.Sources().MakeReportBlocks(0, blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].ssrc, kA);
    EXPECT_EQ(blocks[0].extendedHighestSequence, 10u);
    EXPECT_EQ(blocks[0].cumulativeLost, 2);
    EXPECT_EQ(blocks[0].fractionLost, 2 * 256 / 10);
    EXPECT_EQ(blocks[0].jitter, 0u);  // no clock rate given
    EXPECT_EQ(blocks[0].lastSenderReport, 0u);

    // A clean interval after the wrap: no new loss, the cycle shows in the highest number.
    for (uint32_t sequence = 11; sequence <= 65545; ++sequence) {
        fixture.Add(kA, static_cast<uint16_t>(sequence));
    }
    fixture.Add(kA, 65545 & 0xFFFF);  // a duplicate counts as received
    fixture.Sources().MakeReportBlocks(0, blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].extendedHighestSequence, 65545u);
    EXPECT_EQ(blocks[0].fractionLost, 0);
    EXPECT_EQ(blocks[0].cumulativeLost, 1);

    // Nothing heard since: no block.
    fixture.Sources().MakeReportBlocks(0, blocks);
    EXPECT_TRUE(blocks.empty());
}

TEST(RtpSources, JitterUsesTheClockRate) {
    SourcesFixture fixture;
    fixture.Sources().SetClockRate(8000);
    // 20 ms packets of 160 samples: no jitter; then one 10 ms (80 samples) late.
    for (int i = 0; i < 5; ++i) {
        fixture.Add(kA, static_cast<uint16_t>(i), 1000 + 160 * i, 5000 + 20 * i);
    }
    fixture.Add(kA, 5, 1000 + 160 * 5, 5000 + 20 * 5 + 10);
    std::vector<RtcpReportBlock> blocks;
    fixture.Sources().MakeReportBlocks(0, blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].jitter, 80u / 16);
}

}  // namespace
}  // namespace streaming::rtp
