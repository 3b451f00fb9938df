#pragma once
// `CAudioDecodeWorker`: the thread that takes the pipeline's audio frames out of their queue,
// decodes them and hands the samples to the pipeline's owner as PcmBlocks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "control/core/decode_worker_host.h"
#include "control/core/decode_worker_thread.h"
#include "media/codec_wave.h"

namespace control {

class CAudioDecodeWorker {
public:
    using Factory = std::function<std::unique_ptr<media::codec_WAVE_dec>(uint32_t fourcc)>;

    CAudioDecodeWorker(DecodeWorkerHost& host, Factory factory, uint64_t stopBoundMs);
    ~CAudioDecodeWorker();
    CAudioDecodeWorker(const CAudioDecodeWorker&) = delete;
    CAudioDecodeWorker& operator=(const CAudioDecodeWorker&) = delete;

    // Only while stopped.
    void SetQueue(media::CPacketQueue* queue) { m_thread.SetQueue(queue); }
    int Start();
    // Joins the thread, then closes the decoder.
    void Stop();
    // Waits until the thread has emptied the queue; the caller keeps new frames out meanwhile.
    void Flush(bool closeDecoder);
    bool Running() const { return m_thread.Running(); }

private:
    void Run(const std::atomic<bool>& stop);
    void Handle(const uint8_t* record, int len, bool on, const std::atomic<bool>& stop);
    bool Reopen(uint32_t fourcc, uint32_t param, uint32_t rate);
    void CloseDecoder();

    DecodeWorkerHost& m_host;
    const Factory m_factory;
    // Clear after a flush: the first frame after it is read when the clock says it is due.
    std::atomic<bool> m_plainRead{true};

    // The thread's own while it runs.
    std::unique_ptr<media::codec_WAVE_dec> m_decoder;
    uint32_t m_fourcc = 0;
    uint32_t m_param = 0;
    uint32_t m_rate = 0;

    DecodeWorkerThread m_thread;
};

}  // namespace control
