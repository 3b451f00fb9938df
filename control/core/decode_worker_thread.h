#pragma once
// The start, stop and flush both decode workers share: one thread draining one packet queue, and
// the flags a flush hands to it.
#include <atomic>
#include <cstdint>
#include <functional>

#include "media/packet_queue.h"
#include "platform/thread/worker_thread.h"

namespace control {

class DecodeWorkerThread {
public:
    using Run = std::function<void(const std::atomic<bool>& stop)>;

    explicit DecodeWorkerThread(uint64_t stopBoundMs) : m_stopBoundMs(stopBoundMs) {}

    // Only while stopped.
    void SetQueue(media::CPacketQueue* queue) { m_queue = queue; }
    media::CPacketQueue* Queue() const { return m_queue; }
    // 0 without a queue; 1 when running, calling `prepare` first unless it already ran.
    int Start(const std::function<void()>& prepare, Run run);
    // Joins the thread.
    void Stop();
    // Waits until the thread has emptied the queue; the caller keeps new frames out meanwhile.
    void Flush(bool closeDecoder);
    bool Running() const { return m_running.load(); }
    bool Flushing() const { return m_flush.load(); }
    // A flush asked for the decoder to be closed; the thread does it before its next frame.
    bool TakeCloseRequest() { return m_closeRequested.exchange(false); }

private:
    const uint64_t m_stopBoundMs;
    media::CPacketQueue* m_queue = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_flush{false};
    std::atomic<bool> m_closeRequested{false};
    platform::WorkerThread m_thread;
};

}  // namespace control
