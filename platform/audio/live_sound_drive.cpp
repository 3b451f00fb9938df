/*
 * Drives a player with a synthetic live source and measures how late each block is heard.
 * LiveSender works out when block k is made and when it is sent, and fills it with its mark.
 * DelayMeter decodes marks from the bytes the fake card played, and turns the first hearing of
 * each block into a reading of its delay since made and its wait since sent. SimulatedLiveRun
 * steps a simulated clock, sending the blocks that are due and advancing the card half a buffer at
 * a time while it waits for the player to refill. RealTimeLiveRun does the same on two threads
 * against the steady clock.
 */
#include "platform/audio/live_sound_drive.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {
namespace {

// The longest real wait for the player to refill after the card takes a half, and for it to start.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr auto kStartLimit = std::chrono::seconds(2);
// The real-time card drains every 2 ms; between the pieces of a late tick it waits up to 5 ms for
// a refill.
constexpr auto kCardTick = std::chrono::milliseconds(2);
constexpr auto kCatchUpWait = std::chrono::milliseconds(5);

// Two bytes per sample: 320 bytes at 16000 Hz are 160 samples, or 10000 us.
int64_t UsOfBytes(size_t bytes, uint32_t sampleRate) {
    return static_cast<int64_t>(bytes / 2) * 1000000 / sampleRate;
}

}  // namespace

int64_t LiveSender::MadeAtUs(uint64_t k) const {
    // Block k is complete at the end of its period, scaled by clockRate: with blockMs 20 and
    // clockRate 1, block 0 is made at 20000 us and block 4 at 100000.
    return static_cast<int64_t>(static_cast<double>(k + 1) * m_plan.blockMs * 1000.0 /
                                m_plan.clockRate);
}

int64_t LiveSender::SentAtUs(uint64_t k) const {
    int64_t at = MadeAtUs(k);
    if (m_plan.burstMs > 0) {
        const int64_t burst = static_cast<int64_t>(m_plan.burstMs) * 1000;
        // Rounds up to the next burst boundary: with burstMs 100, 120000 becomes 200000.
        at = (at + burst - 1) / burst * burst;
    }
    const int64_t stallFrom = static_cast<int64_t>(m_plan.stallAtMs) * 1000;
    const int64_t stallTo = stallFrom + static_cast<int64_t>(m_plan.stallMs) * 1000;
    // A block due inside the stall goes out when the stall ends, together with every other block
    // held there.
    if (at >= stallFrom && at < stallTo) {
        at = stallTo;
    }
    return at;
}

std::vector<uint8_t> LiveSender::Block(uint64_t k) const {
    std::vector<uint8_t> out(BlockBytes());
    const uint16_t mark = Mark(k);
    // An odd trailing byte stays zero.
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        std::memcpy(out.data() + i, &mark, 2);
    }
    return out;
}

void DelayMeter::Heard(std::span<const uint8_t> bytes, int64_t startUs) {
    const uint32_t rate = m_sender.Plan().sampleRate;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint16_t value = 0;
        std::memcpy(&value, bytes.data() + i, 2);
        if (value == 0) {
            continue;  // silence
        }
        if (value > 32000) {
            ++m_strays;
            continue;
        }
        // Marks count modulo 32000, and the block is the last one plus the forward distance: last
        // 31999 and value 1 give block 32000.
        const uint64_t mark = value - 1u;
        uint64_t block = mark;
        if (m_any) {
            block = m_last + (mark + 32000 - m_last % 32000) % 32000;
        }
        // A block spans many samples; only its first one makes a reading.
        if (m_any && block == m_last) {
            continue;
        }
        // A mark far ahead is a block heard again from long ago, not one skipped to.
        if (m_any && block - m_last > 16000) {
            ++m_strays;
            continue;
        }
        m_any = true;
        m_last = block;
        // The heard time is the chunk's start plus the time of this sample's byte offset within
        // it.
        const int64_t at = startUs + UsOfBytes(i, rate);
        m_readings.push_back(
            {at, block, at - m_sender.MadeAtUs(block), at - m_sender.SentAtUs(block)});
    }
}

int64_t DelayMeter::MaxDelayUs(int64_t fromUs, int64_t toUs) const {
    // Stays -1 when nothing was heard in the half-open window.
    int64_t most = -1;
    for (const Reading& r : m_readings) {
        if (r.heardAtUs >= fromUs && r.heardAtUs < toUs) {
            most = std::max(most, r.delayUs);
        }
    }
    return most;
}

int64_t DelayMeter::MaxWaitUs(int64_t fromUs, int64_t toUs) const {
    int64_t most = -1;
    for (const Reading& r : m_readings) {
        if (r.heardAtUs >= fromUs && r.heardAtUs < toUs) {
            most = std::max(most, r.waitUs);
        }
    }
    return most;
}

bool SimulatedLiveRun::SendDue() {
    bool sent = false;
    // Pushes, in order, every block whose send time has come.
    while (m_sender.SentAtUs(m_next) <= m_nowUs) {
        const std::vector<uint8_t> block = m_sender.Block(m_next);
        m_push(block, m_sender.Plan().sampleRate);
        ++m_next;
        sent = true;
    }
    return sent;
}

bool SimulatedLiveRun::RunUntil(int64_t untilUs) {
    const uint32_t rate = m_sender.Plan().sampleRate;
    const uint32_t liveBytes = 2 * m_sender.BlockBytes();
    while (m_nowUs < untilUs) {
        if (SendDue() && !m_card.Playing()) {
            // The player starts (and sizes its buffer for the blocks) on its own thread.
            const auto end = std::chrono::steady_clock::now() + kStartLimit;
            while (std::chrono::steady_clock::now() < end) {
                const auto created = m_card.CreatedBuffers();
                if (m_card.Playing() && m_card.LiveBuffers() == 1 &&
                    created.back().bytes == liveBytes) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const auto created = m_card.CreatedBuffers();
        if (!m_card.Playing() || created.empty()) {
            // Nothing plays: time moves on by at least 1 ms, or to the next send, but never past
            // untilUs.
            m_nowUs = std::min(untilUs, std::max(m_nowUs + 1000, m_sender.SentAtUs(m_next)));
            continue;
        }
        const uint32_t half = created.back().bytes / 2;
        // Read before Advance, so the wait below sees only the refill that answers this half.
        const size_t writes = m_card.PartWrites();
        const size_t before = m_card.PlayedBytes();
        const size_t taken = m_card.Advance(half);
        if (taken == 0) {
            continue;
        }
        // Only the newly played bytes go to the meter, stamped with the simulated time they start
        // at.
        m_meter.Heard(m_card.PlayedFrom(before), m_nowUs);
        m_nowUs += UsOfBytes(taken, rate);
        // A player that neither refills nor stops within kAnswerLimit fails the run.
        if (!m_card.WaitPartWritesAbove(writes, kAnswerLimit)) {
            return false;
        }
    }
    return true;
}

RealTimeLiveRun::RealTimeLiveRun(FakeSoundCard& card, const LiveSender& sender, LivePush push)
    : m_card(card), m_sender(sender), m_push(std::move(push)), m_meter(sender) {}

RealTimeLiveRun::~RealTimeLiveRun() {
    Stop();
}

void RealTimeLiveRun::Start() {
    m_stop = false;
    m_start = std::chrono::steady_clock::now();
    m_cardThread = std::thread(&RealTimeLiveRun::CardLoop, this);
    m_sendThread = std::thread(&RealTimeLiveRun::SendLoop, this);
}

void RealTimeLiveRun::Stop() {
    // The sender is joined first; each loop notices the flag within one of its sleeps.
    m_stop = true;
    if (m_sendThread.joinable()) {
        m_sendThread.join();
    }
    if (m_cardThread.joinable()) {
        m_cardThread.join();
    }
}

void RealTimeLiveRun::SendLoop() {
    for (uint64_t k = 0; !m_stop.load(); ++k) {
        const auto due = m_start + std::chrono::microseconds(m_sender.SentAtUs(k));
        while (!m_stop.load() && std::chrono::steady_clock::now() < due) {
            // Sleeps at most 20 ms at a time, so Stop is noticed between sends.
            std::this_thread::sleep_until(
                std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        }
        if (m_stop.load()) {
            return;
        }
        const std::vector<uint8_t> block = m_sender.Block(k);
        m_push(block, m_sender.Plan().sampleRate);
        // Counts the blocks pushed so far.
        m_sent = k + 1;
    }
}

void RealTimeLiveRun::CardLoop() {
    const uint32_t rate = m_sender.Plan().sampleRate;
    size_t consumed = 0;  // card time in bytes, heard or not
    while (!m_stop.load()) {
        std::this_thread::sleep_for(kCardTick);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - m_start)
                                 .count();
        // The bytes the card should have drained by now: 10000 us at 16000 Hz gives 160 samples,
        // or 320 bytes.
        size_t due = static_cast<size_t>(elapsed) * rate / 1000000 * 2;
        if (due <= consumed) {
            continue;
        }
        // A tick that came late takes what is due half a buffer at a time, letting the player
        // refill in between, as a device that drains steadily would: the test's own lateness is
        // not the player's.
        const auto created = m_card.CreatedBuffers();
        const size_t half = created.empty() ? due - consumed : created.back().bytes / 2;
        while (consumed < due) {
            // At least 2 bytes, so a zero half cannot stall the loop.
            const size_t piece = std::min(due - consumed, std::max<size_t>(half, 2));
            // Stamped with card time, not wall time, so a late tick does not make the audio look
            // later.
            const int64_t startUs = UsOfBytes(consumed, rate);
            const size_t writes = m_card.PartWrites();
            const size_t before = m_card.PlayedBytes();
            const size_t taken = m_card.Advance(piece);
            if (taken > 0) {
                m_meter.Heard(m_card.PlayedFrom(before), startUs);
            }
            // Card time passes even when nothing was taken, since a stopped buffer still lets time
            // run.
            consumed += piece;
            if (taken > 0 && consumed < due) {
                // No wait after the last piece; the next tick comes soon.
                m_card.WaitPartWritesAbove(writes, kCatchUpWait);
            }
        }
    }
}

}  // namespace platform::audio
