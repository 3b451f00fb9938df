/*
 * Starts, stops and flushes one decode worker thread over a packet queue. Start needs a queue and
 * hands the thread a callback that aborts it.
 */
#include "control/core/decode_worker_thread.h"

#include <chrono>
#include <utility>

namespace control {

int DecodeWorkerThread::Start(const std::function<void()>& prepare, Run run) {
    if (m_queue == nullptr) {
        return 0;
    }
    if (m_running) {
        return 1;
    }
    // Both flags are cleared before prepare runs and before the thread starts, so a flush or close
    // request left from an earlier run is not seen.
    m_flush = false;
    m_closeRequested = false;
    prepare();
    m_running = true;
    media::CPacketQueue* queue = m_queue;
    m_thread.Start(std::move(run), [queue] { queue->Abort(); });
    return 1;
}

void DecodeWorkerThread::Stop() {
    m_running = false;
    m_thread.Stop(std::chrono::milliseconds(m_stopBoundMs));
}

void DecodeWorkerThread::Flush(bool closeDecoder) {
    m_flush = true;
    if (m_queue != nullptr) {
        m_queue->Wake();
        // Waits for the queue to drain only while the worker runs; with no worker, nothing would
        // empty it.
        if (m_running) {
            m_queue->WaitEmpty();
        }
    }
    if (closeDecoder) {
        m_closeRequested = true;
    }
    m_flush = false;
}

}  // namespace control
