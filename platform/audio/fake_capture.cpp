/*
 * Backs the test capture device with one block of state that the device and each stream it starts
 * hold through a shared pointer, so the state lives as long as either does. Start claims the
 * single running slot and spawns a FakeStream whose thread sleeps until Deliver raises the
 * requested count above the delivered one. The thread then fills a chunk from a counter that
 * carries on across streams and hands it to the sink. Deliver blocks the test until those chunks
 * are counted as delivered, or until the stream stops; Stop joins the thread before freeing the
 * running slot.
 */
#include "platform/audio/fake_capture.h"

#include <thread>
#include <vector>

namespace platform::audio {

struct FakeCapture::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Starts still to fail; each refused Start uses one up.
    int refuse = 0;
    int startsTried = 0;
    bool running = false;
    // Chunks counted since the device was made; the reader thread works while requested is ahead
    // of delivered.
    uint64_t requested = 0;
    uint64_t delivered = 0;
    uint32_t counter = 0;
};

namespace {

class FakeStream : public CaptureStream {
public:
    FakeStream(std::shared_ptr<FakeCapture::Shared> shared, const CaptureFormat& format,
               ChunkSink sink)
        : m_shared(std::move(shared)), m_format(format), m_sink(std::move(sink)) {
        // The thread starts last, once every member it reads has been set.
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeStream() override { Stop(); }

    void Stop() override {
        {
            std::lock_guard lock(m_shared->mutex);
            m_stop = true;
            m_shared->changed.notify_all();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Cleared only after the join, so Deliver's waiters wake to a stream that can no longer
        // deliver, and Start cannot admit a new stream while the old thread still runs.
        std::lock_guard lock(m_shared->mutex);
        m_shared->running = false;
        m_shared->changed.notify_all();
    }

private:
    void Run() {
        std::vector<uint8_t> chunk(m_format.chunkBytes);
        std::unique_lock lock(m_shared->mutex);
        for (;;) {
            m_shared->changed.wait(
                lock, [&] { return m_stop || m_shared->requested > m_shared->delivered; });
            if (m_stop) {
                return;
            }
            // A 16-bit sample takes one counter value, low byte first: 0x1234 then 0x1235 give 34
            // 12 35 12. An 8-bit sample keeps only the low byte.
            for (size_t i = 0; i < chunk.size();) {
                const uint32_t value = m_shared->counter++;
                if (m_format.bitsPerSample == 8) {
                    chunk[i++] = static_cast<uint8_t>(value);
                } else {
                    chunk[i++] = static_cast<uint8_t>(value & 0xFF);
                    chunk[i++] = static_cast<uint8_t>((value >> 8) & 0xFF);
                }
            }
            // The sink runs unlocked so it may call back into the device; delivered rises only
            // after it returns, so a true from Deliver means the sink has returned for every
            // chunk.
            lock.unlock();
            m_sink(chunk);
            lock.lock();
            ++m_shared->delivered;
            m_shared->changed.notify_all();
        }
    }

    std::shared_ptr<FakeCapture::Shared> m_shared;
    CaptureFormat m_format;
    ChunkSink m_sink;
    bool m_stop = false;  // under the shared mutex
    std::thread m_thread;
};

}  // namespace

FakeCapture::FakeCapture() : m_shared(std::make_shared<Shared>()) {}
FakeCapture::~FakeCapture() = default;

void FakeCapture::RefuseStarts(int count) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->refuse = count;
}

int FakeCapture::StartsTried() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->startsTried;
}

bool FakeCapture::Running() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->running;
}

uint64_t FakeCapture::Delivered() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->delivered;
}

bool FakeCapture::Deliver(int chunks) {
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->running) {
        return false;
    }
    // Counts from what was already delivered: with delivered 5 and chunks 3 the target is 8. With
    // 0 chunks it returns true at once.
    m_shared->requested = m_shared->delivered + static_cast<uint64_t>(chunks);
    const uint64_t target = m_shared->requested;
    m_shared->changed.notify_all();
    m_shared->changed.wait(lock,
                           [&] { return !m_shared->running || m_shared->delivered >= target; });
    return m_shared->delivered >= target;
}

std::unique_ptr<CaptureStream> FakeCapture::Start(const CaptureFormat& format, ChunkSink sink) {
    {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->startsTried;
        if (m_shared->refuse > 0) {
            --m_shared->refuse;
            return nullptr;
        }
        if (!IsCaptureFormat(format) || !sink || m_shared->running) {
            return nullptr;
        }
        m_shared->running = true;
        // Drops any request left from an earlier stream, so the new thread does not deliver
        // unasked.
        m_shared->requested = m_shared->delivered;
    }
    return std::make_unique<FakeStream>(m_shared, format, std::move(sink));
}

}  // namespace platform::audio
