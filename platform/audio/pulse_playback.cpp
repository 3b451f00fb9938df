#include "platform/audio/pulse_playback.h"

#include <algorithm>

#include "platform/audio/pulse_connection.h"

namespace platform::audio {
namespace {

// How far ahead of the speaker the server may ask: a quarter of the buffer (half a notification
// interval for two halves), so each half is taken, and reported, before the next one is due.
pa_buffer_attr BufferAttributes(uint32_t bufferBytes, uint32_t blockAlign) {
    uint32_t target = std::max<uint32_t>(bufferBytes / 4, blockAlign);
    target -= target % blockAlign;
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = target;
    // Playback starts on the uncork with whatever is there: waiting for a full target (the
    // default) can stall a stream whose first request came in short.
    attributes.prebuf = 0;
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    return attributes;
}

class PulseBuffer : public PlaybackBuffer {
public:
    PulseBuffer(std::shared_ptr<PulseConnection> connection, const PcmFormat& format,
                uint32_t bytes)
        : m_connection(std::move(connection)), m_memory(format, bytes) {}

    ~PulseBuffer() override {
        if (m_stream == nullptr) {
            return;
        }
        PulseConnection::Lock lock(*m_connection);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    bool Connect() {
        PulseConnection::Lock lock(*m_connection);
        const PcmFormat& format = m_memory.Format();
        pa_sample_spec sample{};
        sample.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sample.rate = format.sampleRate;
        sample.channels = 1;
        m_stream = pa_stream_new(m_connection->Context(), "playback", &sample, nullptr);
        if (m_stream == nullptr) {
            return false;
        }
        pa_stream_set_state_callback(m_stream, OnStreamState, m_connection->Loop());
        pa_stream_set_write_callback(m_stream, OnWrite, this);
        const pa_buffer_attr attributes = BufferAttributes(m_memory.Size(), format.BlockAlign());
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) <
            0) {
            return false;
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) {
                return true;
            }
            if (!PA_STREAM_IS_GOOD(state) || !m_connection->ContextGood()) {
                return false;
            }
            pa_threaded_mainloop_wait(m_connection->Loop());
        }
    }

    const PcmFormat& Format() const override { return m_memory.Format(); }
    uint32_t Size() const override { return m_memory.Size(); }
    bool SetNotifications(std::shared_ptr<EventSet> events,
                          std::vector<NotifyPosition> positions) override {
        return m_memory.SetNotifications(std::move(events), std::move(positions));
    }
    bool Write(uint32_t offset, std::span<const uint8_t> bytes) override {
        return m_memory.Write(offset, bytes);
    }
    bool Fill(uint32_t offset, uint32_t length, uint8_t value) override {
        return m_memory.Fill(offset, length, value);
    }

    bool Play() override {
        PulseConnection::Lock lock(*m_connection);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            return false;
        }
        m_memory.SetPlaying(true);
        // The server asked while the stream was corked and will not ask again for that room.
        Feed(pa_stream_writable_size(m_stream));
        return m_connection->Complete(pa_stream_cork(m_stream, 0, OnSuccess, m_connection->Loop()));
    }

    void Stop() override {
        PulseConnection::Lock lock(*m_connection);
        m_memory.SetPlaying(false);
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            // Whatever the server holds ahead of the speaker is dropped, not played later.
            m_connection->Complete(pa_stream_cork(m_stream, 1, OnSuccess, m_connection->Loop()));
            m_connection->Complete(pa_stream_flush(m_stream, OnSuccess, m_connection->Loop()));
        }
    }

    bool Playing() const override { return m_memory.Playing(); }
    uint64_t PlayedBytes() const override { return m_memory.PlayedBytes(); }

private:
    static void OnStreamState(pa_stream*, void* loop) {
        PulseConnection::SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
    }
    static void OnSuccess(pa_stream*, int, void* loop) {
        PulseConnection::SignalLoop(static_cast<pa_threaded_mainloop*>(loop));
    }
    static void OnWrite(pa_stream*, size_t bytes, void* self) {
        static_cast<PulseBuffer*>(self)->Feed(bytes);
    }

    // Loop thread (or Play, with the loop locked).
    void Feed(size_t bytes) {
        if (!m_memory.Playing() || bytes == 0 || bytes == static_cast<size_t>(-1)) {
            return;
        }
        const size_t align = m_memory.Format().BlockAlign();
        bytes -= bytes % align;
        void* out = nullptr;
        size_t room = bytes;
        if (bytes == 0 || pa_stream_begin_write(m_stream, &out, &room) < 0 || out == nullptr) {
            return;
        }
        room = std::min(room, bytes);
        room -= room % align;
        const size_t taken = m_memory.Take({static_cast<uint8_t*>(out), room});
        if (taken == 0) {
            pa_stream_cancel_write(m_stream);
            return;
        }
        pa_stream_write(m_stream, out, taken, nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::shared_ptr<PulseConnection> m_connection;
    LoopMemory m_memory;
    pa_stream* m_stream = nullptr;
};

class PulseDevice : public PlaybackDevice {
public:
    explicit PulseDevice(std::shared_ptr<PulseConnection> connection)
        : m_connection(std::move(connection)) {}

    // The server mixes whatever its clients send: any playable format will do.
    bool SetFormat(const PcmFormat& format) override { return IsPlayableFormat(format); }

    std::unique_ptr<PlaybackBuffer> CreateBuffer(const PcmFormat& format, uint32_t bytes) override {
        if (!IsPlayableFormat(format) || bytes == 0 || bytes % format.BlockAlign() != 0) {
            return nullptr;
        }
        auto buffer = std::make_unique<PulseBuffer>(m_connection, format, bytes);
        if (!buffer->Connect()) {
            return nullptr;
        }
        return buffer;
    }

private:
    std::shared_ptr<PulseConnection> m_connection;
};

}  // namespace

std::unique_ptr<PlaybackDevice> OpenPulsePlayback(const std::string& clientName) {
    auto connection = PulseConnection::Open(clientName);
    if (connection == nullptr) {
        return nullptr;
    }
    return std::make_unique<PulseDevice>(std::move(connection));
}

}  // namespace platform::audio
