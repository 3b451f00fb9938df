/*
 * Exercises RtpSources, which queues received RTP packets per SSRC: they come out ordered by
 * extended sequence number, with duplicates and late arrivals dropped, within caps on packet
 * count, source count and held bytes, while per-source statistics feed RTCP report blocks.
 * SourcesFixture builds 13-byte packets whose single payload byte is the low byte of the sequence
 * number, so every drained packet can be checked against its own bytes. Each test adds packets and
 * then drains them through GotoFirstSourceWithData, GotoNextSourceWithData and GetNextPacket. The
 * bounds tests also read QueuedBytes, HighWaterBytes and the runs a DropListener is told of.
 */
#include "streaming/rtp/rtp_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace streaming::rtp {
namespace {

// TakeAll and RunLog label every SSRC other than kA as "B", so a case with a third source would
// print it as B.
constexpr uint32_t kA = 0xAAAA0001;
constexpr uint32_t kB = 0xBBBB0002;

// One step of a case: a packet arriving, or the consumer taking everything queued.
struct Step {
    // Zero is reserved as the take-all marker, so no case can add a packet from SSRC 0.
    uint32_t ssrc;  // 0: take all
    uint16_t sequence;
};
constexpr Step TakeAll{0, 0};

class SourcesFixture {
public:
    explicit SourcesFixture(size_t maxQueued = RtpSources::kDefaultMaxQueued)
        : m_sources(maxQueued) {}

    // Returns true only when RtpSources::Add gave back a non-null result, that is, when the packet
    // was queued rather than dropped.
    bool Add(uint32_t ssrc, uint16_t sequence, uint32_t timestamp = 0, uint64_t atMs = 0) {
        // 13 bytes: a 12-byte header followed by one payload byte.
        PacketBuffer buffer = m_pool->Acquire(13);
        RtpHeader header;
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        header.ssrc = ssrc;
        header.payloadOffset = 12;
        header.payloadLength = 1;
        // TakeAll compares this byte with the sequence number of the packet it takes, which
        // catches a packet handed out with another packet's buffer.
        buffer.Data()[12] = static_cast<uint8_t>(sequence);
        return m_sources.Add(std::move(buffer), header, atMs) != nullptr;
    }

    // "ssrc:sequence/extended" for every packet taken, source by source.
    std::vector<std::string> TakeAll() {
        std::vector<std::string> taken;
        // Sources are walked one at a time, and each one is drained fully before moving to the
        // next, so the result groups packets by source.
        for (bool more = m_sources.GotoFirstSourceWithData(); more;
             more = m_sources.GotoNextSourceWithData()) {
            for (;;) {
                // A peek shows the packet the next take returns and leaves it queued.
                const RtpPacket* next = m_sources.PeekNextPacket();
                // Zero is only a placeholder for the empty case; it is compared only when a packet
                // was actually taken.
                const uint32_t peeked = next ? next->ExtendedSequenceNumber() : 0;
                auto packet = m_sources.GetNextPacket();
                // Peek and take must agree on whether anything is left in this source.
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
    // Declared before m_sources, so it is destroyed after it, and the pool outlives any packets
    // still queued when the fixture goes away.
    std::shared_ptr<PacketPool> m_pool = PacketPool::Create();
    RtpSources m_sources;
};

// Each case starts a fresh fixture, replays its steps, drains whatever is left, and compares the
// whole sequence of takes with the expected list, including extended numbers (for example 0 after
// 65535 becomes 65536). In "late after taken", 11 is older than the 12 already taken and the
// second 12 repeats it, so only 13 is added. In the jump case, 20000 is not delivered, and its
// successor is counted one cycle on: 65536 + 20001 = 85537.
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
            // A step with SSRC 0 drains everything queued so far and then goes on with the
            // remaining steps.
            if (step.ssrc == 0) {
                auto some = fixture.TakeAll();
                taken.insert(taken.end(), some.begin(), some.end());
            } else {
                fixture.Add(step.ssrc, step.sequence);
            }
        }
        // Packets still queued after the last step are taken here, so a case needs no final
        // TakeAll step.
        auto rest = fixture.TakeAll();
        taken.insert(taken.end(), rest.begin(), rest.end());
        EXPECT_EQ(taken, c.taken);
    }
}

// With a cap of four, adding packets 1 to 6 pushes out 1 and 2, leaving 3 to 6. A new 2 is then
// refused because it is older than everything queued.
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
    // Each packet's arrival time is its SSRC, so the later sources are the more recent ones. Only
    // the two newest, 49 and 50, are left holding a packet, and they come out in that order.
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

// Sequences 1 to 10 without 4 and 5: ten expected, eight received, two lost, and the fraction is 2
// * 256 / 10 = 51.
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
    // The repeated 9 counts as received: 65535 expected and 65536 received in this interval, so
    // the loss is -1. Cumulative loss falls from 2 to 1, and the fraction lost shows 0.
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

// At 8000 Hz a millisecond is 8 samples. Packets 160 samples and 20 ms apart keep a constant
// transit time, so jitter stays 0. The sixth arrives 10 ms, or 80 samples, late, and the RFC 3550
// estimate grows by 80 / 16 = 5.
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

// One packet of a bounds case: its source, numbers, marker, payload size and arrival.
struct Sent {
    uint32_t ssrc;
    uint16_t sequence;
    uint32_t timestamp;
    bool marker = false;
    size_t payload = 1;  // 13 bytes in all: a 2 KiB buffer
};

// The runs let go, as "A 20 2-4 M rest": source, timestamp, sequence range, marked, rest queued.
class RunLog final : public DropListener {
public:
    // Writes one line per released run, in the "A 20 2-4 M rest" form that the cases list.
    void OnDropped(const DroppedRun& run) override {
        m_runs.push_back(std::string(run.ssrc == kA ? "A " : "B ") + std::to_string(run.timestamp) +
                         " " + std::to_string(run.firstSequence) + "-" +
                         std::to_string(run.lastSequence) + (run.marked ? " M" : "") +
                         (run.restQueued ? " rest" : ""));
    }
    std::vector<std::string> m_runs;
};

// Sequences of sent packets (a range of numbers in one timestamp, one packet each).
std::vector<Sent> Packets(uint32_t ssrc, uint16_t first, uint16_t last, uint32_t timestamp,
                          bool markLast = false, size_t payload = 1) {
    // The loop counter is 32 bits wide, so a range ending at 65535 still stops after its last
    // number.
    std::vector<Sent> sent;
    for (uint32_t sequence = first; sequence <= last; ++sequence) {
        sent.push_back({ssrc, static_cast<uint16_t>(sequence), timestamp,
                        markLast && sequence == last, payload});
    }
    return sent;
}

std::vector<Sent> Join(std::initializer_list<std::vector<Sent>> parts) {
    std::vector<Sent> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// What a flood of packets that never end a frame leaves queued: within the budget however many
// sources send, the oldest frames let go first and whole, a frame past the medium's limit let go
// with the rest of it refused, and the next timestamp queued as ever.
TEST(RtpSources, FloodsStayWithinTheBudgetAndTheFrameLimit) {
    // A 13-byte packet is charged its whole 2048-byte buffer, so a budget of 8 * kPacket holds
    // eight such packets.
    constexpr size_t kPacket = 2048;  // what a 13-byte packet holds
    struct Case {
        const char* name;
        size_t budget;
        size_t frameLimit;
        std::vector<Sent> sent;  // arriving 1 ms apart
        std::vector<std::string> runs;
        std::vector<std::string> queued;  // at the end, as TakeAll gives them
    };
    // In the first case, packets 1 to 8 of timestamp 10 fill the budget, so the whole frame goes,
    // the rest of timestamp 10 is refused, and 31, with a new timestamp, is queued. In the limit
    // cases, a marker ends a frame within one timestamp, which is why three marked frames of
    // timestamp 10 are all kept, while the unmarked run 2 to 8 of timestamp 20 loses 2 to 4 and
    // has the rest refused.
    const std::vector<Case> cases = {
        {"one source floods one timestamp: its frame goes whole, the rest is refused",
         8 * kPacket,
         0,
         Join({Packets(kA, 1, 30, 10), Packets(kA, 31, 31, 20, true)}),
         {"A 10 1-8"},
         {"A:31/31"}},
        {"two sources flood: the one whose packets are oldest goes first",
         8 * kPacket,
         0,
         Join({Packets(kA, 1, 6, 10), Packets(kB, 1, 20, 50), Packets(kA, 7, 7, 20),
               Packets(kB, 21, 21, 60)}),
         {"A 10 1-6", "B 50 1-8"},
         {"A:7/7", "B:21/21"}},
        {"complete frames go before the frame in progress, one at a time",
         8 * kPacket,
         0,
         Join({Packets(kA, 1, 2, 10, true), Packets(kA, 3, 4, 20, true), Packets(kA, 5, 20, 30),
               Packets(kA, 21, 21, 40)}),
         {"A 10 1-2 M", "A 20 3-4 M", "A 30 5-12"},
         {"A:21/21"}},
        {"a frame past the limit goes, the rest of it up to its marker is refused",
         kDefaultQueueBudget,
         3000,
         Join({Packets(kA, 1, 1, 10, true, 1008), Packets(kA, 2, 8, 20, true, 1008),
               Packets(kA, 9, 9, 30, true, 1008)}),
         {"A 20 2-4"},
         {"A:1/1", "A:9/9"}},
        {"past the limit after a leading marker: what the marker ended stays",
         kDefaultQueueBudget,
         3000,
         Join({Packets(kA, 1, 1, 20, true, 1008), Packets(kA, 2, 6, 20, false, 1008),
               Packets(kA, 7, 7, 30, true, 1008)}),
         {"A 20 2-4 rest"},
         {"A:1/1", "A:7/7"}},
        {"frames of one timestamp each within the limit are all kept",
         kDefaultQueueBudget,
         3000,
         Join({Packets(kA, 1, 3, 10, true, 1008), Packets(kA, 4, 6, 10, true, 1008),
               Packets(kA, 7, 9, 10, true, 1008)}),
         {},
         {"A:1/1", "A:2/2", "A:3/3", "A:4/4", "A:5/5", "A:6/6", "A:7/7", "A:8/8", "A:9/9"}},
        {"a packet larger than the whole budget is not queued",
         kPacket,
         0,
         Join({Packets(kA, 1, 1, 10, true), Packets(kA, 2, 2, 20, true, 3000),
               Packets(kA, 3, 3, 30, true)}),
         {"A 10 1-1 M"},
         {"A:3/3"}},
    };
    auto pool = PacketPool::Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The budget and the per-case frame limit vary, while the packet cap stays at the default.
        RtpSources sources(QueueBounds{c.budget, RtpSources::kDefaultMaxQueued, 4});
        sources.SetFrameLimit(c.frameLimit);
        RunLog log;
        sources.SetDropListener(&log);
        // Each packet arrives 1 ms after the one before it, starting at 1.
        uint64_t now = 1;
        size_t most = 0;
        for (const Sent& sent : c.sent) {
            PacketBuffer buffer = pool->Acquire(12 + sent.payload);
            RtpHeader header;
            header.sequenceNumber = sent.sequence;
            header.timestamp = sent.timestamp;
            header.marker = sent.marker;
            header.ssrc = sent.ssrc;
            header.payloadOffset = 12;
            header.payloadLength = sent.payload;
            buffer.Data()[12] = static_cast<uint8_t>(sent.sequence);
            sources.Add(std::move(buffer), header, now++);
            // The largest held byte count seen after any Add must stay within the budget and must
            // equal what HighWaterBytes reports.
            most = std::max(most, sources.QueuedBytes());
        }
        EXPECT_LE(most, c.budget);
        EXPECT_EQ(sources.HighWaterBytes(), most);
        EXPECT_EQ(log.m_runs, c.runs);
        std::vector<std::string> queued;
        for (bool more = sources.GotoFirstSourceWithData(); more;
             more = sources.GotoNextSourceWithData()) {
            while (auto packet = sources.GetNextPacket()) {
                queued.push_back((packet->Ssrc() == kA ? "A:" : "B:") +
                                 std::to_string(packet->SequenceNumber()) + "/" +
                                 std::to_string(packet->ExtendedSequenceNumber()));
            }
        }
        EXPECT_EQ(queued, c.queued);
        // Once everything has been taken, the byte count must be back at zero.
        EXPECT_EQ(sources.QueuedBytes(), 0u) << "bytes still counted with nothing queued";
    }
}

// Every way a queued packet goes is counted off what the sources hold, and told.
TEST(RtpSources, HeldBytesFollowEveryPacketThatGoes) {
    auto pool = PacketPool::Create();
    // At most four packets are queued, and the last field is 2, which the third source below
    // pushes past.
    RtpSources sources(QueueBounds{kDefaultQueueBudget, 4, 2});
    RunLog log;
    sources.SetDropListener(&log);
    auto add = [&](uint32_t ssrc, uint16_t sequence, size_t size, uint64_t atMs) {
        RtpHeader header;
        header.ssrc = ssrc;
        header.sequenceNumber = sequence;
        header.timestamp = sequence;
        header.payloadOffset = 12;
        // The header is 12 bytes, so the payload is whatever remains of the requested size.
        header.payloadLength = size - 12;
        return sources.Add(pool->Acquire(size), header, atMs) != nullptr;
    };
    // Buffers of 2, 4 and 8 KiB; the fifth packet passes the packet cap of four.
    EXPECT_TRUE(add(kA, 1, 100, 1));
    EXPECT_TRUE(add(kA, 2, 3000, 2));
    EXPECT_TRUE(add(kA, 3, 5000, 3));
    EXPECT_TRUE(add(kA, 4, 100, 4));
    EXPECT_EQ(sources.QueuedBytes(), 2048u + 4096 + 8192 + 2048);
    // The fifth packet pushes out packet 1 and its 2048 bytes, so 4096 + 8192 + 2048 + 2048 stay
    // held, while the high-water mark keeps the earlier peak.
    EXPECT_TRUE(add(kA, 5, 100, 5));
    EXPECT_EQ(sources.QueuedBytes(), 4096u + 8192 + 2048 + 2048);
    EXPECT_EQ(sources.HighWaterBytes(), 2048u + 4096 + 8192 + 2048);
    // A third source pushes out the longest silent one with its packets.
    EXPECT_TRUE(add(kB, 1, 100, 6));
    // Source A last sent at 5 ms and B at 6 ms, so the third source evicts A together with packets
    // 2 to 5. The log shows these after the 1-1 run that the cap released.
    EXPECT_TRUE(add(0xCCCC0003, 1, 100, 7));
    EXPECT_EQ(sources.QueuedBytes(), 2048u + 2048);
    EXPECT_EQ(log.m_runs,
              (std::vector<std::string>{"A 1 1-1", "A 2 2-2", "A 3 3-3", "A 4 4-4", "A 5 5-5"}));
    ASSERT_TRUE(sources.GotoFirstSourceWithData());
    EXPECT_TRUE(sources.GetNextPacket().has_value());
    EXPECT_EQ(sources.QueuedBytes(), 2048u);
    sources.Clear();
    EXPECT_EQ(sources.QueuedBytes(), 0u);
    // Reset also sets the high-water mark back to zero.
    sources.Reset(QueueBounds{});
    EXPECT_EQ(sources.HighWaterBytes(), 0u);
}

}  // namespace
}  // namespace streaming::rtp
