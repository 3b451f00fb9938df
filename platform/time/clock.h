#pragma once
// Millisecond time behind an interface so code that measures intervals can be driven by tests.
#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale with an arbitrary origin.
    virtual uint64_t NowMs() const = 0;
};

class SteadyClock final : public Clock {
public:
    uint64_t NowMs() const override;
    // The process-wide instance used where no clock is injected.
    static const SteadyClock& Instance();
};

// The end of a wait that several steps share: each step waits only what is left, so a peer
// that sends a byte at a time cannot stretch the whole.
class Deadline {
public:
    explicit Deadline(int waitMs, const Clock& clock = SteadyClock::Instance())
        : m_clock(&clock),
          m_endMs(clock.NowMs() + static_cast<uint64_t>(waitMs > 0 ? waitMs : 0)) {}
    // Milliseconds left, 0 once it has passed.
    int RemainingMs() const {
        const uint64_t now = m_clock->NowMs();
        const uint64_t left = now >= m_endMs ? 0 : m_endMs - now;
        return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    }
    bool Passed() const { return RemainingMs() == 0; }

private:
    const Clock* m_clock;
    uint64_t m_endMs;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0) : m_now(startMs) {}
    uint64_t NowMs() const override { return m_now.load(); }
    void Advance(uint64_t ms) { m_now += ms; }
    void Set(uint64_t ms) { m_now = ms; }

private:
    std::atomic<uint64_t> m_now;
};

}  // namespace platform
