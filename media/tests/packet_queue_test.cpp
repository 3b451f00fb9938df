/*
 * Exercises CPacketQueue, a byte ring of records each preceded by a fixed head, and BufStream,
 * which exposes one through Queue(). Records are written by Reserve then Commit and read by Get
 * then Release; a second reservation or a second Get while holding is refused. A table of scripted
 * steps drives these calls, with fill, empty and reset checks, on small rings in one thread,
 * checking each answer and every payload byte. Further tests damage a record head in place, block
 * readers and writers and wake them with Abort or Commit, run a randomised writer against a
 * reader, and check BufStream's flush.
 */
#include "media/packet_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/buf_stream.h"

namespace media {
namespace {

using namespace std::chrono_literals;
using Flavor = CPacketQueue::Flavor;

// The payload of record number n: its bytes tell whether a read returns the record written.
void FillPayload(uint8_t* p, int len, int n) {
    for (int i = 0; i < len; ++i) {
        // Bytes are n*31+i truncated to 8 bits; records n and n+1 differ by 31 modulo 256 at every
        // offset, so a payload from the wrong record never matches.
        p[i] = static_cast<uint8_t>(n * 31 + i);
    }
}

// A zero-length payload always matches, so for empty records only the timestamp identifies the
// record.
bool PayloadIs(const uint8_t* p, int len, int n) {
    for (int i = 0; i < len; ++i) {
        if (p[i] != static_cast<uint8_t>(n * 31 + i)) {
            return false;
        }
    }
    return true;
}

// Each step drives one queue call and compares its answer with the step's expect field.
enum class Op {
    kReserve,      // arg len; expect 1 = address, 0 = null
    kReserveOver,  // the same with overwrite
    kCommit,       // arg len, ts = record number; expect the answer
    kGet,          // expect the payload length, or -1 for nothing; checks the record number
    kRelease,      // arg 1 = advance
    kFill,         // expect the percentage
    kEmpty,        // expect 1/0
    kReset,        // expect the answer
};

struct Step {
    Op op;
    int arg;
    int expect;
    // Steps that neither write nor read a record leave this at 0.
    int record = 0;  // record number written by a Reserve/Commit or expected by a Get
};

struct Scenario {
    const char* name;
    int size;
    Flavor flavor;
    std::vector<Step> steps;
};

// Ring sizes are small so that wrap, tails and exact fits are reached in a few records.
const Scenario kScenarios[] = {
    {"record exactly the ring's size is full, then readable",
     64,
     Flavor::kControl,
     {{Op::kReserve, 52, 1, 1},
      {Op::kCommit, 52, 1, 1},
      {Op::kFill, 0, 100},
      {Op::kEmpty, 0, 0},
      {Op::kReserve, 0, 0},
      {Op::kGet, 0, 52, 1},
      {Op::kRelease, 1, 0},
      {Op::kEmpty, 0, 1},
      {Op::kFill, 0, 0},
      {Op::kReserve, 52, 1, 2},
      {Op::kCommit, 52, 1, 2},
      {Op::kGet, 0, 52, 2}}},
    {"record longer than the ring, and an exact fit into a queue not empty",
     64,
     Flavor::kControl,
     {{Op::kReserve, 53, 0},
      {Op::kReserve, 0, 1, 1},
      {Op::kCommit, 0, 1, 1},
      {Op::kReserve, 52, 0},
      {Op::kGet, 0, 0, 1}}},
    {"wrap: the tail takes a marker and the record lands at offset 0",
     64,
     Flavor::kControl,
     {{Op::kReserve, 20, 1, 1},
      {Op::kCommit, 20, 1, 1},
      {Op::kReserve, 10, 1, 2},
      {Op::kCommit, 10, 1, 2},
      {Op::kGet, 0, 20, 1},
      {Op::kRelease, 1, 0},
      {Op::kReserve, 10, 1, 3},
      {Op::kCommit, 10, 1, 3},
      {Op::kFill, 0, 84},    // the 10 bytes behind the marker count as used
      {Op::kReserve, 0, 0},  // 10 bytes between write and read: no room for a head
      {Op::kGet, 0, 10, 2},
      {Op::kRelease, 1, 0},
      {Op::kGet, 0, 10, 3},
      {Op::kRelease, 1, 0},
      {Op::kEmpty, 0, 1}}},
    {"tail shorter than the marker itself",
     64,
     Flavor::kControl,
     {{Op::kReserve, 37, 1, 1},
      {Op::kCommit, 37, 1, 1},
      {Op::kReserve, 0, 1, 2},
      {Op::kCommit, 0, 1, 2},  // write offset 61: three bytes left
      {Op::kGet, 0, 37, 1},
      {Op::kRelease, 1, 0},
      {Op::kReserve, 8, 1, 3},
      {Op::kCommit, 8, 1, 3},
      {Op::kGet, 0, 0, 2},
      {Op::kRelease, 1, 0},
      {Op::kGet, 0, 8, 3},
      {Op::kRelease, 1, 0},
      {Op::kEmpty, 0, 1}}},
    {"records ending exactly at the ring's end",
     48,
     Flavor::kControl,
     {{Op::kReserve, 12, 1, 1},
      {Op::kCommit, 12, 1, 1},
      {Op::kReserve, 12, 1, 2},
      {Op::kCommit, 12, 1, 2},
      {Op::kFill, 0, 100},
      {Op::kGet, 0, 12, 1},
      {Op::kRelease, 1, 0},
      {Op::kFill, 0, 50},
      {Op::kReserve, 12, 1, 3},
      {Op::kCommit, 12, 1, 3},
      {Op::kGet, 0, 12, 2},
      {Op::kRelease, 1, 0},
      {Op::kGet, 0, 12, 3},
      {Op::kRelease, 1, 0},
      {Op::kEmpty, 0, 1}}},
    {"out-of-order calls answer 0 and change nothing",
     100,
     Flavor::kControl,
     {{Op::kCommit, 0, 0},
      {Op::kRelease, 1, 0},
      {Op::kGet, 0, -1},
      {Op::kReserve, 18, 1, 1},
      {Op::kReserve, 1, 0},     // a second reservation
      {Op::kCommit, 19, 0},     // longer than reserved
      {Op::kReset, 0, 0},       // a reservation is open
      {Op::kCommit, 13, 1, 1},  // shorter than reserved is fine
      {Op::kCommit, 13, 0},
      {Op::kGet, 0, 13, 1},
      {Op::kGet, 0, -1},     // already holding
      {Op::kReset, 0, 0},    // holding
      {Op::kRelease, 0, 0},  // release without advance keeps the record
      {Op::kGet, 0, 13, 1},
      {Op::kRelease, 1, 0},
      {Op::kRelease, 1, 0},  // nothing held any more
      {Op::kEmpty, 0, 1}}},
    {"reader catching up with an open reservation sees an empty queue",
     100,
     Flavor::kControl,
     {{Op::kReserve, 8, 1, 1},
      {Op::kCommit, 8, 1, 1},
      {Op::kReserve, 30, 1, 2},
      {Op::kGet, 0, 8, 1},
      {Op::kRelease, 1, 0},
      {Op::kEmpty, 0, 1},
      {Op::kFill, 0, 0},
      {Op::kGet, 0, -1},
      {Op::kCommit, 30, 1, 2},
      {Op::kGet, 0, 30, 2}}},
    {"overwrite drops the oldest records, never the held one",
     56,
     Flavor::kControl,
     {{Op::kReserve, 8, 1, 1},
      {Op::kCommit, 8, 1, 1},
      {Op::kReserve, 8, 1, 2},
      {Op::kCommit, 8, 1, 2},
      {Op::kReserveOver, 8, 1, 3},  // drops record 1 and wraps
      {Op::kCommit, 8, 1, 3},
      {Op::kFill, 0, 100},
      {Op::kGet, 0, 8, 2},
      {Op::kReserveOver, 44, 0},  // would have to drop the held record: refused without wait
      {Op::kRelease, 1, 0},
      {Op::kGet, 0, 8, 3}}},
    {"fill percent with a reader behind and after a wrap",
     200,
     Flavor::kControl,
     {{Op::kReserve, 78, 1, 1},
      {Op::kCommit, 78, 1, 1},
      {Op::kFill, 0, 45},
      {Op::kReserve, 48, 1, 2},
      {Op::kCommit, 48, 1, 2},
      {Op::kFill, 0, 75},
      {Op::kGet, 0, 78, 1},
      {Op::kRelease, 1, 0},
      {Op::kFill, 0, 30},
      {Op::kReserve, 58, 1, 3},  // wraps: the marker's tail counts as used
      {Op::kCommit, 58, 1, 3},
      {Op::kFill, 0, 90},
      {Op::kReset, 0, 1},
      {Op::kFill, 0, 0},
      {Op::kEmpty, 0, 1}}},
    {"viewer flavor: fill figure from the write offset alone",
     200,
     Flavor::kViewer,
     {{Op::kReserve, 38, 1, 1},
      {Op::kCommit, 38, 1, 1},
      {Op::kReserve, 88, 1, 2},
      {Op::kCommit, 88, 1, 2},
      {Op::kGet, 0, 38, 1},
      {Op::kRelease, 1, 0},
      {Op::kFill, 0, 75},
      {Op::kGet, 0, 88, 2},
      {Op::kRelease, 1, 0},
      {Op::kFill, 0, 0}}},
};

// The table's figures follow from a 12-byte record head: 52 bytes plus the head fill a 64-byte
// ring exactly. In the wrap scenario, records of 20 and 10 bytes end at 32 and 54; after the first
// is released, a 10-byte record needs 22 bytes, which do not fit before 64, so the 10-byte tail
// gets a marker and the record takes 0 to 22. Used space is then 22 + 10 + 22 = 54 of 64, and
// FillPercent answers 84, rounding down.
TEST(CPacketQueue, ScenarioTable) {
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        // No clock is given, so only the untimed calls are exercised here.
        CPacketQueue queue(nullptr, scenario.size, scenario.flavor);
        // The last reservation is remembered so a successful Commit can be checked against the
        // record that filled it.
        uint8_t* reserved = nullptr;
        int reservedRecord = 0;
        int index = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++);
            switch (step.op) {
                case Op::kReserve:
                case Op::kReserveOver: {
                    // The second argument is false, so a refusal returns null at once instead of
                    // blocking this single thread.
                    uint8_t* p = queue.Reserve(step.arg, false, step.op == Op::kReserveOver);
                    ASSERT_EQ(p != nullptr, step.expect == 1);
                    if (p != nullptr) {
                        // The payload goes in before Commit, so a later Get can check every byte.
                        FillPayload(p, step.arg, step.record);
                        reserved = p;
                        reservedRecord = step.record;
                    }
                    break;
                }
                case Op::kCommit:
                    // The record number doubles as the timestamp, which Get checks against the
                    // step.
                    ASSERT_EQ(queue.Commit(step.arg, static_cast<uint64_t>(step.record)),
                              step.expect);
                    if (step.expect == 1) {
                        ASSERT_EQ(reservedRecord, step.record);
                        ASSERT_NE(reserved, nullptr);
                    }
                    break;
                case Op::kGet: {
                    uint8_t* data = nullptr;
                    int len = -1;
                    uint64_t ts = 0;
                    // kNothing covers both an empty queue and a Get while a record is already
                    // held.
                    const int result = queue.Get(data, len, ts, false);
                    if (step.expect < 0) {
                        ASSERT_EQ(result, CPacketQueue::kNothing);
                    } else {
                        ASSERT_EQ(result, CPacketQueue::kRecord);
                        ASSERT_EQ(len, step.expect);
                        ASSERT_EQ(ts, static_cast<uint64_t>(step.record));
                        ASSERT_TRUE(PayloadIs(data, len, step.record));
                    }
                    break;
                }
                case Op::kRelease:
                    // true advances past the held record; false keeps it, so the next Get returns
                    // the same one.
                    queue.Release(step.arg == 1);
                    break;
                case Op::kFill:
                    ASSERT_EQ(queue.FillPercent(), step.expect);
                    break;
                case Op::kEmpty:
                    ASSERT_EQ(queue.IsEmpty(), step.expect == 1);
                    break;
                case Op::kReset:
                    ASSERT_EQ(queue.Reset(), step.expect);
                    break;
            }
        }
    }
}

// A head damaged in the ring (a caller writing past its reservation) must never send a read
// outside the ring or into a loop: the queue drops what it holds and carries on.
TEST(CPacketQueue, DamagedRecordHeadsAreDroppedNotFollowed) {
    // None of these is the 8 the first head held; every one must lead to a drop.
    const uint32_t kBadLengths[] = {0, 11, 0xFFFFFFFF, 65, 1000000, 45};
    for (uint32_t bad : kBadLengths) {
        SCOPED_TRACE(bad);
        // Two 8-byte records take 20 bytes each with their heads, so the second ends at offset 40.
        CPacketQueue queue(nullptr, 64);
        uint8_t* first = queue.Reserve(8, false, false);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(queue.Commit(8, 1), 1);
        ASSERT_NE(queue.Reserve(8, false, false), nullptr);
        ASSERT_EQ(queue.Commit(8, 2), 1);  // ends at offset 40
        // The damaged head starts kHeadSize bytes before the payload pointer Reserve returned.
        std::memcpy(first - CPacketQueue::kHeadSize, &bad, sizeof bad);

        uint8_t* data = nullptr;
        int len = 0;
        uint64_t ts = 0;
        // Meeting the damage, Get counts one corruption and drops both records, leaving the queue
        // empty.
        EXPECT_EQ(queue.Get(data, len, ts, false), CPacketQueue::kNothing);
        EXPECT_EQ(queue.CorruptCount(), 1u);
        EXPECT_TRUE(queue.IsEmpty());
        // A 20-byte record fits and reads back intact, so the queue stays usable after the drop.
        uint8_t* again = queue.Reserve(20, false, false);
        ASSERT_NE(again, nullptr);
        FillPayload(again, 20, 3);
        ASSERT_EQ(queue.Commit(20, 3), 1);
        ASSERT_EQ(queue.Get(data, len, ts, false), CPacketQueue::kRecord);
        EXPECT_EQ(len, 20);
        EXPECT_TRUE(PayloadIs(data, len, 3));

        // The same damage met by a timed scan walking from record to record.
        platform::ManualClock tick(1000);
        CMediaClock clock(10, tick);
        CPacketQueue timed(&clock, 64);
        ASSERT_NE(timed.Reserve(8, false, false), nullptr);
        ASSERT_EQ(timed.Commit(8, 5), 1);
        uint8_t* second = timed.Reserve(8, false, false);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(timed.Commit(8, 6), 1);
        // Here the second head is damaged, so the scan first passes an intact record; the queue
        // still ends empty.
        std::memcpy(second - CPacketQueue::kHeadSize, &bad, sizeof bad);
        bool same;
        EXPECT_EQ(timed.GetTimed(data, len, ts, same, true, false, 0), CPacketQueue::kNothing);
        EXPECT_EQ(timed.CorruptCount(), 1u);
        EXPECT_TRUE(timed.IsEmpty());
    }
}

TEST(CPacketQueue, AbortWakesEveryBlockedCall) {
    CPacketQueue queue(nullptr, 64);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t* data;
        int len;
        uint64_t ts;
        return queue.Get(data, len, ts, true);
    });
    // Still running after 50 ms shows the reader blocked on the empty queue.
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    queue.Abort();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), CPacketQueue::kAborted);

    // A writer waiting for space on a queue nobody drains any more.
    ASSERT_EQ(queue.Reset(), 1);
    // 52 bytes plus the head fill the ring, so the waiting 4-byte reservation below has no room.
    ASSERT_NE(queue.Reserve(52, false, false), nullptr);
    ASSERT_EQ(queue.Commit(52, 0), 1);
    auto writer = std::async(std::launch::async, [&] { return queue.Reserve(4, true, false); });
    EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);
    queue.Abort();
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    // The aborted waiting Reserve gives up with null.
    EXPECT_EQ(writer.get(), nullptr);

    // An overwriting writer waits for the reader to let go of its record, then drops it; on
    // an aborted queue it gives up instead.
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "release");
        // The one record fills the ring and is held by Get, so an overwriting writer can only make
        // room by dropping the held record.
        CPacketQueue full(nullptr, 64);
        ASSERT_NE(full.Reserve(52, false, false), nullptr);
        ASSERT_EQ(full.Commit(52, 0), 1);
        uint8_t* data;
        int len;
        uint64_t ts;
        ASSERT_EQ(full.Get(data, len, ts, false), CPacketQueue::kRecord);
        auto overwriter =
            std::async(std::launch::async, [&] { return full.Reserve(4, true, true); });
        EXPECT_EQ(overwriter.wait_for(50ms), std::future_status::timeout);
        if (abort) {
            full.Abort();
        } else {
            // Release without advance is enough: the overwriter then drops that record and gets
            // its room.
            full.Release(false);
        }
        ASSERT_EQ(overwriter.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(overwriter.get() != nullptr, !abort);
    }
}

TEST(CPacketQueue, CommitWakesAReaderWaitingBehindAReservation) {
    // The open 100-byte reservation sits at the front, so the reader has nothing to read until it
    // is committed.
    CPacketQueue queue(nullptr, 1000);
    uint8_t* p = queue.Reserve(100, false, false);
    ASSERT_NE(p, nullptr);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t* data;
        int len = 0;
        uint64_t ts = 0;
        const int result = queue.Get(data, len, ts, true);
        return result == CPacketQueue::kRecord && len == 60 && ts == 9 && PayloadIs(data, len, 9);
    });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    FillPayload(p, 60, 9);
    // Committing 60 of the 100 reserved bytes wakes the reader with a 60-byte record stamped 9.
    ASSERT_EQ(queue.Commit(60, 9), 1);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(reader.get());
}

// One writer and one reader with random sizes and random wait modes; every record arrives once,
// in order and intact (or, overwriting, in order and intact with gaps).
TEST(CPacketQueue, RandomisedProducerConsumerSoak) {
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "wait");
        constexpr int kRecords = 20000;
        // The largest reservation, 699 + 8 bytes plus the head, fits easily in 4096, so every
        // Reserve can succeed once the reader drains.
        CPacketQueue queue(nullptr, 4096);
        std::thread writer([&] {
            // Fixed seeds make each run repeat the same sizes and wait modes.
            std::mt19937 random(overwrite ? 2 : 1);
            for (int n = 1; n <= kRecords;) {
                const int len = static_cast<int>(random() % 700);
                // Overwriting always waits; otherwise one reserve in four does not wait and may
                // come back null.
                const bool wait = overwrite || random() % 4 != 0;
                // Eight bytes more than committed are reserved, so every commit is shorter than
                // its reservation.
                uint8_t* p = queue.Reserve(len + 8, wait, overwrite);
                if (p == nullptr) {
                    std::this_thread::yield();
                    // A refused Reserve retries the same record number, keeping numbers
                    // consecutive.
                    continue;
                }
                FillPayload(p, len, n);
                ASSERT_EQ(queue.Commit(len, static_cast<uint64_t>(n)), 1);
                ++n;
            }
        });
        std::mt19937 random(7);
        int last = 0;
        int received = 0;
        while (last < kRecords) {
            uint8_t* data;
            int len = 0;
            uint64_t ts = 0;
            // Two reads in three wait; the others may return without a record.
            const bool wait = random() % 3 != 0;
            const int result = queue.Get(data, len, ts, wait);
            if (result != CPacketQueue::kRecord) {
                // With no Abort in this test, a waiting Get must always return a record.
                ASSERT_FALSE(wait);
                std::this_thread::yield();
                continue;
            }
            const int n = static_cast<int>(ts);
            if (overwrite) {
                // Overwriting may drop records, so numbers only have to increase; waiting mode
                // must deliver each one in turn.
                ASSERT_GT(n, last);
            } else {
                ASSERT_EQ(n, last + 1);
            }
            ASSERT_TRUE(PayloadIs(data, len, n)) << n;
            last = n;
            ++received;
            queue.Release(true);
        }
        writer.join();
        // Random sizes and wraps must never be seen as a damaged head.
        EXPECT_EQ(queue.CorruptCount(), 0u);
        if (!overwrite) {
            EXPECT_EQ(received, kRecords);
        }
    }
}

TEST(BufStream, WritesReadsAndFlushThroughTheReader) {
    BufStream stream(256);
    std::atomic<bool> stop{false};
    std::atomic<int> read{0};
    std::thread reader([&] {
        while (!stop) {
            uint8_t* data;
            int len = 0;
            const int result = stream.Read(data, len, false, true);
            if (result == CPacketQueue::kRecord) {
                // Each record's length is also its record number, as the writes below fill record
                // i with i bytes.
                EXPECT_TRUE(PayloadIs(data, len, len));
                ++read;
                stream.ReleaseRead();
            } else if (result == CPacketQueue::kAborted) {
                return;
            }
        }
    });
    // Fifty waiting writes of 1 to 50 bytes go through a 256-byte ring while the reader drains it.
    for (int i = 1; i <= 50; ++i) {
        uint8_t* p = stream.BeginWrite(i, true, false);
        ASSERT_NE(p, nullptr);
        FillPayload(p, i, i);
        EXPECT_EQ(stream.EndWrite(i), 1);
    }
    // Flush returns with the queue empty; records it drops are never read, so only a positive
    // count is checked.
    stream.Flush();
    EXPECT_TRUE(stream.Queue().IsEmpty());
    stop = true;
    // Abort lets the reader leave even if it is blocked inside Read.
    stream.Abort();
    reader.join();
    EXPECT_GT(read.load(), 0);
}

TEST(BufStream, AFailedBeginWriteLeavesTheWriterLockFree) {
    BufStream stream(64);
    EXPECT_EQ(stream.BeginWrite(100, false, false), nullptr);  // longer than the ring
    // With the failed BeginWrite no write is open, so EndWrite answers 0.
    EXPECT_EQ(stream.EndWrite(0), 0);
    auto other = std::async(std::launch::async, [&] {
        // A second thread can begin and end a write, showing the failed BeginWrite left no lock
        // behind.
        uint8_t* p = stream.BeginWrite(4, false, true);
        return p != nullptr && stream.EndWrite(4) == 1;
    });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(other.get());

    // A flush request empties the queue at the next read, which answers nothing.
    auto flusher = std::async(std::launch::async, [&] { stream.Flush(); });
    uint8_t* data;
    int len;
    // The flush is carried out at a read, so this thread keeps reading until the flusher returns.
    while (flusher.wait_for(1ms) != std::future_status::ready) {
        stream.Read(data, len, false, false);
    }
    EXPECT_TRUE(stream.Queue().IsEmpty());
}

}  // namespace
}  // namespace media
