/*
 * Records mono 8- or 16-bit audio from the sound server's default source and hands it to a sink in
 * fixed-size chunks. Connect creates the record stream, waits on the loop until it is ready and
 * only then starts the pacing thread. On the loop thread OnRead appends recorded bytes to a
 * pending deque under a mutex and wakes Run, which cuts one chunk at a time and calls the sink no
 * faster than the chunks' own duration. Stop joins that thread; the destructor then detaches the
 * callbacks and disconnects under the loop lock.
 */
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/capture.h"
#include "platform/audio/pulse_connection.h"
#include "platform/trace/notepad_trace.h"

namespace platform::audio {
namespace {

class PulseCaptureStream : public CaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, const CaptureFormat& format,
                       ChunkSink sink)
        : m_connection(std::move(connection)), m_format(format), m_sink(std::move(sink)) {}

    // Stop runs first so the pacing thread is gone; the callbacks are cleared under the loop lock
    // before unref so the loop thread cannot call OnRead on a freed object. m_stream is null when
    // pa_stream_new failed.
    ~PulseCaptureStream() override {
        Stop();
        if (m_stream == nullptr) {
            return;
        }
        PulseConnection::Lock lock(*m_connection);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    bool Connect() {
        PulseConnection::Lock lock(*m_connection);
        pa_sample_spec sample{};
        sample.format = m_format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sample.rate = m_format.sampleRate;
        sample.channels = 1;
        m_stream = pa_stream_new(m_connection->Context(), "microphone", &sample, nullptr);
        if (m_stream == nullptr) {
            return false;
        }
        pa_stream_set_state_callback(m_stream, OnStreamState, m_connection->Loop());
        pa_stream_set_read_callback(m_stream, OnRead, this);
        pa_buffer_attr attributes{};
        // -1 leaves each of these to the server.
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        // The server hands bytes over about once a chunk.
        attributes.fragsize = m_format.chunkBytes;
        if (pa_stream_connect_record(m_stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) <
            0) {
            return false;
        }
        // The wait drops the loop lock; OnStreamState signals on every state change so each one is
        // rechecked here. A false return leaves the stream for the destructor to release.
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state) || !m_connection->ContextGood()) {
                return false;
            }
            pa_threaded_mainloop_wait(m_connection->Loop());
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop() override {
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex so Run cannot test its predicate, miss the flag and then sleep;
            // a second call finds the thread already joined.
            m_stop = true;
        }
        m_arrived.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    static void OnStreamState(pa_stream* stream, void* loop) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            NotepadTrace("capture: record stream failed");
        }
        PulseConnection::SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
    }

    // Loop thread: moves what the server recorded into the pending bytes.
    static void OnRead(pa_stream* stream, size_t, void* self) {
        auto* capture = static_cast<PulseCaptureStream*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        // Null data with a nonzero length is a hole; zero bytes returns without a drop. Each
        // peeked fragment is dropped once it is copied.
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            {
                std::lock_guard lock(capture->m_mutex);
                if (data != nullptr) {
                    const auto* begin = static_cast<const uint8_t*>(data);
                    capture->m_pending.insert(capture->m_pending.end(), begin, begin + bytes);
                } else {
                    // A hole keeps its length as silence, so the time line stays whole.
                    const uint8_t silence = capture->m_format.bitsPerSample == 8 ? 0x80 : 0;
                    capture->m_pending.insert(capture->m_pending.end(), bytes, silence);
                }
            }
            capture->m_arrived.notify_one();
            pa_stream_drop(stream);
        }
    }

    // Hands chunks out at the pace of the audio they hold: a source with a long fixed latency
    // delivers seconds at once, and a talk-back peer wants them as a microphone would give them.
    void Run() {
        using Clock = std::chrono::steady_clock;
        // 320 bytes of 16-bit samples at 8000 Hz is 160 samples, so chunkTime is 20 ms.
        const auto chunkTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_format.chunkBytes) /
                                          (m_format.bitsPerSample / 8) / m_format.sampleRate));
        std::vector<uint8_t> chunk(m_format.chunkBytes);
        std::optional<Clock::time_point> due;
        std::unique_lock lock(m_mutex);
        for (;;) {
            // A whole chunk first, then, from the second chunk on, its due time; the timed wait
            // ends early only on Stop.
            m_arrived.wait(lock, [&] { return m_stop || m_pending.size() >= chunk.size(); });
            if (due && !m_stop) {
                m_arrived.wait_until(lock, *due, [&] { return m_stop; });
            }
            if (m_stop) {
                return;
            }
            const auto now = Clock::now();
            // After a stall the pace starts afresh rather than rushing to catch up.
            if (!due || now > *due + 4 * chunkTime) {
                due = now;
            }
            *due += chunkTime;
            std::copy_n(m_pending.begin(), chunk.size(), chunk.begin());
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(chunk.size()));
            // The sink runs without the mutex so OnRead can keep appending meanwhile.
            lock.unlock();
            m_sink(chunk);
            lock.lock();
        }
    }

    std::shared_ptr<PulseConnection> m_connection;
    CaptureFormat m_format;
    ChunkSink m_sink;
    pa_stream* m_stream = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<uint8_t> m_pending;
    bool m_stop = false;
    std::thread m_thread;
};

class PulseCaptureDevice : public CaptureDevice {
public:
    explicit PulseCaptureDevice(std::shared_ptr<PulseConnection> connection)
        : m_connection(std::move(connection)) {}

    // nullptr for a rejected format, an empty sink or a failed Connect, whose half-made stream the
    // unique_ptr then releases.
    std::unique_ptr<CaptureStream> Start(const CaptureFormat& format, ChunkSink sink) override {
        if (!IsCaptureFormat(format) || !sink) {
            return nullptr;
        }
        auto stream = std::make_unique<PulseCaptureStream>(m_connection, format, std::move(sink));
        if (!stream->Connect()) {
            return nullptr;
        }
        return stream;
    }

private:
    std::shared_ptr<PulseConnection> m_connection;
};

}  // namespace

// Each device opens its own connection, held also by its streams so it outlives the last of them.
std::unique_ptr<CaptureDevice> OpenPulseCapture(const char* clientName) {
    auto connection = PulseConnection::Open(clientName);
    if (connection == nullptr) {
        return nullptr;
    }
    return std::make_unique<PulseCaptureDevice>(std::move(connection));
}

}  // namespace platform::audio
