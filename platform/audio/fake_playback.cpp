/*
 * Implements the test sound card's device and buffer handles, each keeping the card alive by
 * shared pointer and reporting to it under the card's one mutex. Open and CreateBuffer check the
 * scripted failures, count what they give out, and register each buffer in a live list that its
 * destructor leaves. A buffer keeps its bytes and play state in a LoopMemory. Writes through a
 * buffer are counted, so a test that advances time with Advance, from the newest live buffer, can
 * wait for the player's refill with WaitPartWritesAbove instead of polling.
 */
#include "platform/audio/fake_playback.h"

#include <algorithm>

namespace platform::audio {

class FakeSoundCard::Buffer : public PlaybackBuffer {
public:
    Buffer(std::shared_ptr<FakeSoundCard> card, const PcmFormat& format, uint32_t bytes)
        : m_card(std::move(card)), m_memory(format, bytes) {}
    ~Buffer() override {
        std::lock_guard lock(m_card->m_mutex);
        // Done under the card mutex, so Advance, which reads m_live under the same mutex, never
        // reaches a buffer that is being destroyed.
        std::erase(m_card->m_live, this);
    }

    const PcmFormat& Format() const override { return m_memory.Format(); }
    uint32_t Size() const override { return m_memory.Size(); }
    bool SetNotifications(std::shared_ptr<EventSet> events,
                          std::vector<NotifyPosition> positions) override {
        return m_memory.SetNotifications(std::move(events), std::move(positions));
    }
    bool Write(uint32_t offset, std::span<const uint8_t> bytes) override {
        // A scripted write failure refuses the write before memory is touched, and the write is
        // not counted.
        if (!CountWrite(static_cast<uint32_t>(bytes.size()))) {
            return false;
        }
        return m_memory.Write(offset, bytes);
    }
    bool Fill(uint32_t offset, uint32_t length, uint8_t value) override {
        if (!CountWrite(length)) {
            return false;
        }
        return m_memory.Fill(offset, length, value);
    }
    bool Play() override {
        {
            std::lock_guard lock(m_card->m_mutex);
            if (m_card->m_failures.play) {
                return false;
            }
        }
        // Set outside the card mutex; a scripted play failure returns before this, leaving the
        // play state as it was.
        m_memory.SetPlaying(true);
        return true;
    }
    void Stop() override {
        m_memory.SetPlaying(false);
        {
            // A waiter between its check and its sleep would miss a notice given without it.
            std::lock_guard lock(m_card->m_mutex);
        }
        m_card->m_changed.notify_all();
    }
    bool Playing() const override { return m_memory.Playing(); }
    uint64_t PlayedBytes() const override { return m_memory.PlayedBytes(); }

    LoopMemory& Memory() { return m_memory; }

private:
    bool CountWrite(uint32_t length) {
        std::lock_guard lock(m_card->m_mutex);
        if (m_card->m_failures.write) {
            return false;
        }
        // Only a write shorter than the whole buffer counts, so the initial whole fill is not
        // taken for a refill; waiters are woken on each one.
        if (length < m_memory.Size()) {
            ++m_card->m_partWrites;
            m_card->m_changed.notify_all();
        }
        return true;
    }

    std::shared_ptr<FakeSoundCard> m_card;
    LoopMemory m_memory;
};

class FakeSoundCard::Device : public PlaybackDevice {
public:
    explicit Device(std::shared_ptr<FakeSoundCard> card) : m_card(std::move(card)) {}
    ~Device() override {
        std::lock_guard lock(m_card->m_mutex);
        --m_card->m_openDevices;
    }

    bool SetFormat(const PcmFormat& format) override {
        std::lock_guard lock(m_card->m_mutex);
        return !m_card->m_failures.setFormat && IsPlayableFormat(format);
    }

    std::unique_ptr<PlaybackBuffer> CreateBuffer(const PcmFormat& format, uint32_t bytes) override {
        // Bad arguments fail without the lock and are not recorded; a scripted failure is checked
        // under the lock.
        if (!IsPlayableFormat(format) || bytes == 0) {
            return nullptr;
        }
        std::lock_guard lock(m_card->m_mutex);
        if (m_card->m_failures.createBuffer) {
            return nullptr;
        }
        auto buffer = std::make_unique<Buffer>(m_card, format, bytes);
        // The newest buffer is last: Advance, Playing, Cursor and WaitPartWritesAbove all look at
        // m_live.back().
        m_card->m_live.push_back(buffer.get());
        m_card->m_created.push_back({format, bytes});
        return buffer;
    }

private:
    std::shared_ptr<FakeSoundCard> m_card;
};

std::unique_ptr<PlaybackDevice> FakeSoundCard::Open() {
    std::lock_guard lock(m_mutex);
    if (m_failures.open) {
        return nullptr;
    }
    ++m_openDevices;
    return std::make_unique<Device>(shared_from_this());
}

void FakeSoundCard::SetFailures(const Failures& failures) {
    std::lock_guard lock(m_mutex);
    m_failures = failures;
}

size_t FakeSoundCard::Advance(size_t bytes) {
    std::lock_guard lock(m_mutex);
    if (m_live.empty()) {
        return 0;
    }
    std::vector<uint8_t> out(bytes);
    // Take fills out from its start and returns how many bytes it gave; only those are kept, so a
    // stopped buffer adds nothing.
    const size_t taken = m_live.back()->Memory().Take(out);
    m_played.insert(m_played.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(taken));
    return taken;
}

std::vector<uint8_t> FakeSoundCard::Played() const {
    std::lock_guard lock(m_mutex);
    return m_played;
}

std::vector<uint8_t> FakeSoundCard::PlayedFrom(size_t from) const {
    std::lock_guard lock(m_mutex);
    // A start at or past the end yields nothing rather than an invalid range.
    if (from >= m_played.size()) {
        return {};
    }
    return {m_played.begin() + static_cast<ptrdiff_t>(from), m_played.end()};
}

size_t FakeSoundCard::PlayedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_played.size();
}

bool FakeSoundCard::WaitPartWritesAbove(size_t writes, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        // Also true once there is no live buffer or the newest one stops, so a player that will
        // never refill does not hold the caller for the whole limit; wait_for returns this
        // predicate's value at the deadline.
        return m_partWrites > writes || m_live.empty() || !m_live.back()->Playing();
    });
}

size_t FakeSoundCard::PartWrites() const {
    std::lock_guard lock(m_mutex);
    return m_partWrites;
}

std::vector<FakeSoundCard::Created> FakeSoundCard::CreatedBuffers() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}

size_t FakeSoundCard::LiveBuffers() const {
    std::lock_guard lock(m_mutex);
    return m_live.size();
}

size_t FakeSoundCard::OpenDevices() const {
    std::lock_guard lock(m_mutex);
    return m_openDevices;
}

bool FakeSoundCard::Playing() const {
    std::lock_guard lock(m_mutex);
    return !m_live.empty() && m_live.back()->Playing();
}

uint32_t FakeSoundCard::Cursor() const {
    std::lock_guard lock(m_mutex);
    return m_live.empty() ? 0 : m_live.back()->Memory().Cursor();
}

}  // namespace platform::audio
