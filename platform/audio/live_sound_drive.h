#pragma once
// A live source played through a sound player over the fake card, for the delay tests and the
// delay benchmark: numbered 16-bit mono blocks (every sample of block k holds k % 32000 + 1) sent
// on a sender's schedule (steady, in bursts, held back by a stall, or from a clock that runs
// fast), and how late each block is first heard. Time is stepped by the caller (simulated) or
// real.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio/fake_playback.h"

namespace platform::audio {

struct LiveSenderPlan {
    uint32_t sampleRate = 8000;
    uint32_t blockMs = 20;
    // The sender's clock against the card's: 1.01 makes 1 % more audio than is played.
    double clockRate = 1.0;
    // Blocks are held back and sent together every burstMs (0: each as soon as it is made).
    uint32_t burstMs = 0;
    // Nothing is sent in [stallAtMs, stallAtMs + stallMs); what was made meanwhile goes at the end.
    uint32_t stallAtMs = 0;
    uint32_t stallMs = 0;
};

class LiveSender {
public:
    explicit LiveSender(LiveSenderPlan plan) : m_plan(plan) {}
    const LiveSenderPlan& Plan() const { return m_plan; }
    uint32_t BlockBytes() const { return m_plan.sampleRate * m_plan.blockMs / 1000 * 2; }
    // When block k's last sample was made, in card time since the start.
    int64_t MadeAtUs(uint64_t k) const;
    int64_t SentAtUs(uint64_t k) const;
    std::vector<uint8_t> Block(uint64_t k) const;
    static uint16_t Mark(uint64_t k) { return static_cast<uint16_t>(k % 32000 + 1); }

private:
    LiveSenderPlan m_plan;
};

// Which block each played sample came from and when the block was first heard.
class DelayMeter {
public:
    struct Reading {
        int64_t heardAtUs = 0;
        uint64_t block = 0;
        int64_t delayUs = 0;  // heard minus made
        int64_t waitUs = 0;   // heard minus sent: what the player added
    };

    explicit DelayMeter(const LiveSender& sender) : m_sender(sender) {}
    // bytes were played from startUs on, at the sender's rate.
    void Heard(std::span<const uint8_t> bytes, int64_t startUs);
    const std::vector<Reading>& Readings() const { return m_readings; }
    // The largest delay of the blocks first heard in [fromUs, toUs); -1 when none was.
    int64_t MaxDelayUs(int64_t fromUs, int64_t toUs) const;
    // As MaxDelayUs, from the time each block was sent: the first block after a stall was late
    // before any player saw it.
    int64_t MaxWaitUs(int64_t fromUs, int64_t toUs) const;
    // Samples heard out of order or from no block sent (a replayed or damaged stretch).
    uint64_t Strays() const { return m_strays; }

private:
    const LiveSender& m_sender;
    std::vector<Reading> m_readings;
    bool m_any = false;
    uint64_t m_last = 0;
    uint64_t m_strays = 0;
};

// What a run needs of a player: push one block of 16-bit mono samples at a rate.
using LivePush = std::function<void(std::span<const uint8_t> samples, uint32_t sampleRate)>;

// Simulated time: the card takes one half of its newest buffer per step and the player's refill
// is waited for before time moves on, so figures do not depend on the machine's load.
class SimulatedLiveRun {
public:
    SimulatedLiveRun(FakeSoundCard& card, const LiveSender& sender, LivePush push)
        : m_card(card), m_sender(sender), m_push(std::move(push)), m_meter(sender) {}
    // Runs until card time reaches untilUs; false when the player stopped answering.
    bool RunUntil(int64_t untilUs);
    const DelayMeter& Meter() const { return m_meter; }
    uint64_t BlocksSent() const { return m_next; }
    int64_t NowUs() const { return m_nowUs; }

private:
    bool SendDue();

    FakeSoundCard& m_card;
    const LiveSender& m_sender;
    LivePush m_push;
    DelayMeter m_meter;
    int64_t m_nowUs = 0;
    uint64_t m_next = 0;
};

// Real time: a sender thread pushes on the plan's schedule and a card thread takes bytes as a
// device would, every few milliseconds. Both threads are joined by Stop or the destructor.
class RealTimeLiveRun {
public:
    RealTimeLiveRun(FakeSoundCard& card, const LiveSender& sender, LivePush push);
    ~RealTimeLiveRun();
    RealTimeLiveRun(const RealTimeLiveRun&) = delete;
    RealTimeLiveRun& operator=(const RealTimeLiveRun&) = delete;

    void Start();
    void Stop();
    // Only once stopped.
    const DelayMeter& Meter() const { return m_meter; }
    uint64_t BlocksSent() const { return m_sent.load(); }

private:
    void SendLoop();
    void CardLoop();

    FakeSoundCard& m_card;
    const LiveSender& m_sender;
    LivePush m_push;
    DelayMeter m_meter;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_sendThread;
    std::thread m_cardThread;
};

}  // namespace platform::audio
