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
