/*
 * Drives CMediaClock on a ManualClock, so clock time moves only when a test advances it, and then
 * runs CPacketQueue's timed reads against such a clock. The first test covers the start delay,
 * threshold comparison and wait caps. The table test picks which committed record is due. The rest
 * run a reader on another thread, which is released by a cap, Wake, Abort or a dropped candidate.
 */
#include "media/media_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "media/packet_queue.h"

namespace media {
namespace {

using namespace std::chrono_literals;

TEST(CMediaClock, StartDelayCompareAndWait) {
    platform::ManualClock tick(1000);
    CMediaClock clock(10, tick);
    // A 200 ms start delay puts Now behind the given time: 5000 - 200 = 4800 at tick 1000.
    clock.Start(5000, 200);
    EXPECT_TRUE(clock.IsRunning());
    EXPECT_EQ(clock.Now(), 4800u);
    tick.Advance(200);
    EXPECT_EQ(clock.Now(), 5000u);
    // With threshold 10, 5010 is 10 past Now and counts as due (0), while 5011 is 11 past and
    // returns 11; 4989 against 5000 returns -11.
    EXPECT_EQ(clock.Compare(5010, 0), 0);
    EXPECT_EQ(clock.Compare(5011, 0), 11);
    EXPECT_EQ(clock.Compare(4989, 5000), -11);
    // A passed time waits 0 and 300 ms ahead waits 300, while 100 s ahead is capped at 5000 ms
    // under the default timing.
    EXPECT_EQ(clock.WaitMs(4000), 0u);
    EXPECT_EQ(clock.WaitMs(5300), 300u);
    EXPECT_EQ(clock.WaitMs(5000 + 100000), 5000u);
    // A Set that came before the wait is kept, so an hour's wait ends at once.
    CMediaClock patient(10, tick, MediaClockTiming{3600 * 1000});
    patient.Start(5000, 0);
    // The tick never advances, so only the Set made before the thread starts can end the wait
    // within 10 s.
    WakeEvent event;
    event.Set();
    auto waiter =
        std::async(std::launch::async, [&] { patient.WaitUntil(5000 + 3600 * 1000, event); });
    EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
    // Reset stops the clock but keeps the threshold given at construction.
    clock.Reset();
    EXPECT_FALSE(clock.IsRunning());
    EXPECT_EQ(clock.Threshold(), 10u);
}

struct TimedRecord {
    uint64_t ts;
    int len;
};

// One row: records committed in order, the skipLate flag, and what the read must hand out.
struct TimedCase {
    const char* name;
    std::vector<TimedRecord> records;
    bool skipLate;
    int expectLen;  // -1: nothing handed out
    uint64_t expectTs;
};

// The clock stands at 10,000 ms.
const TimedCase kTimedCases[] = {
    {"within the threshold is due", {{10010, 1}}, false, 1, 10010},
    {"beyond the threshold waits", {{10011, 1}}, false, -1, 0},
    {"timestamp 0 is always due", {{0, 2}, {20000, 3}}, false, 2, 0},
    {"without skipLate the oldest due record", {{9000, 1}, {9500, 2}, {9990, 3}}, false, 1, 9000},
    {"skipLate takes the last due record",
     {{9000, 1}, {9500, 2}, {9990, 3}, {12000, 4}},
     true,
     3,
     9990},
    {"skipLate stops at a timestamp 0", {{9000, 1}, {0, 2}, {9990, 3}}, true, 1, 9000},
};

TEST(CPacketQueueTimed, DueRecordTable) {
    for (const TimedCase& c : kTimedCases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock tick(10000);
        CMediaClock clock(10, tick);
        CPacketQueue queue(&clock, 1000);
        for (const TimedRecord& r : c.records) {
            ASSERT_NE(queue.Reserve(r.len, false, false), nullptr);
            ASSERT_EQ(queue.Commit(r.len, r.ts), 1);
        }
        uint8_t* data;
        int len = -1;
        uint64_t ts = 0;
        bool same = true;
        // The sixth argument asks for no wait, so a record beyond the threshold yields kNothing at
        // once.
        const int result = queue.GetTimed(data, len, ts, same, c.skipLate, false, 0);
        if (c.expectLen < 0) {
            EXPECT_EQ(result, CPacketQueue::kNothing);
            continue;
        }
        ASSERT_EQ(result, CPacketQueue::kRecord);
        EXPECT_EQ(len, c.expectLen);
        EXPECT_EQ(ts, c.expectTs);
        EXPECT_FALSE(same);
        // Released without advance, the record stays and comes back marked as seen.
        queue.Release(false);
        ASSERT_EQ(queue.GetTimed(data, len, ts, same, c.skipLate, false, 0), CPacketQueue::kRecord);
        // same is checked only where the second read must land on the record already handed out: a
        // lone record, a timestamp 0, or skipLate's pick.
        if (c.records.size() == 1 || c.expectTs == 0 || c.skipLate) {
            EXPECT_TRUE(same);
        }
    }
}

TEST(CPacketQueueTimed, WaitIsCappedAndWakeCutsItShort) {
    platform::ManualClock tick(10000);
    // The ManualClock never moves, so only the 30 ms cap ends the wait, and at least 30 ms of real
    // time must pass first.
    CMediaClock capped(10, tick, MediaClockTiming{30});
    CPacketQueue queue(&capped, 1000);
    ASSERT_NE(queue.Reserve(4, false, false), nullptr);
    ASSERT_EQ(queue.Commit(4, 10000 + 3600 * 1000), 1);
    uint8_t* data;
    int len;
    uint64_t ts;
    bool same;
    const auto start = std::chrono::steady_clock::now();
    // A timestamp an hour ahead is handed out once the capped wait ends.
    ASSERT_EQ(queue.GetTimed(data, len, ts, same, false, true, 0), CPacketQueue::kRecord);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    queue.Release(true);

    CMediaClock patient(10, tick, MediaClockTiming{3600 * 1000});
    CPacketQueue woken(&patient, 1000);
    ASSERT_NE(woken.Reserve(4, false, false), nullptr);
    ASSERT_EQ(woken.Commit(4, 10000 + 3600 * 1000), 1);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t* d;
        int l;
        uint64_t t;
        bool s;
        return woken.GetTimed(d, l, t, s, false, true, 0);
    });
    // After 50 ms the reader is still held by the hour-long cap, which shows that Wake is what
    // releases it.
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    woken.Wake();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), CPacketQueue::kRecord);
}

TEST(CPacketQueueTimed, AbortWakesATimedReaderWaitingForData) {
    platform::ManualClock tick(0);
    CMediaClock clock(10, tick);
    CPacketQueue queue(&clock, 1000);
    // The queue is empty, so the reader waits for data rather than for a timestamp.
    auto reader = std::async(std::launch::async, [&] {
        uint8_t* d;
        int l;
        uint64_t t;
        bool s;
        return queue.GetTimed(d, l, t, s, false, true, 0);
    });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    queue.Abort();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), CPacketQueue::kAborted);
}

// While a timed read waits for its candidate, an overwriting writer may drop it; the read must
// then hand out what is in the ring now, not the offset it had picked.
TEST(CPacketQueueTimed, CandidateDroppedDuringTheWaitIsNotHandedOut) {
    platform::ManualClock tick(10000);
    CMediaClock clock(10, tick, MediaClockTiming{3600 * 1000});
    CPacketQueue queue(&clock, 100);
    ASSERT_NE(queue.Reserve(8, false, false), nullptr);
    ASSERT_EQ(queue.Commit(8, 0), 1);
    ASSERT_NE(queue.Reserve(8, false, false), nullptr);
    ASSERT_EQ(queue.Commit(8, 10000 + 3600 * 1000), 1);
    uint8_t* data;
    int len;
    uint64_t ts;
    bool same;
    // The timestamp 0 record is read and released with advance, leaving the one an hour ahead as
    // the timed reader's candidate.
    ASSERT_EQ(queue.GetTimed(data, len, ts, same, false, false, 0), CPacketQueue::kRecord);
    queue.Release(true);

    auto reader = std::async(std::launch::async, [&] {
        uint8_t* d = nullptr;
        int l = -1;
        uint64_t t = 1;
        bool s;
        const int result = queue.GetTimed(d, l, t, s, false, true, 0);
        // The reader passes only with the 70-byte, timestamp 0 record filled with 0xA5, not the
        // dropped 8-byte candidate.
        bool intact = result == CPacketQueue::kRecord && l == 70 && t == 0;
        for (int i = 0; intact && i < l; ++i) {
            intact = d[i] == 0xA5;
        }
        return intact;
    });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    // This write overwrites and drops the waiting candidate; Wake then ends the reader's wait.
    uint8_t* p = queue.Reserve(70, false, true);
    ASSERT_NE(p, nullptr);
    std::fill(p, p + 70, uint8_t(0xA5));
    ASSERT_EQ(queue.Commit(70, 0), 1);
    queue.Wake();
    const bool answered = reader.wait_for(10s) == std::future_status::ready;
    if (!answered) {
        queue.Abort();  // a lost record leaves the reader waiting for data
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(reader.get());
    // The overwrite must leave no record counted as corrupt.
    EXPECT_EQ(queue.CorruptCount(), 0u);
}

}  // namespace
}  // namespace media
