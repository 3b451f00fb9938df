#pragma once
// `CVideoDecodeWorker`: the thread that takes the pipeline's video frames out of their queue,
// decodes each sequence from its key frame on and hands the pictures to the pipeline's owner.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "control/core/codec_mpeg_dec.h"
#include "control/core/decode_worker_host.h"
#include "control/core/decode_worker_thread.h"
#include "control/core/media_frame.h"

namespace control {

class CVideoDecodeWorker {
public:
    using Factory = std::function<std::unique_ptr<codec_MPEG_dec>(uint32_t fourcc)>;

    CVideoDecodeWorker(DecodeWorkerHost& host, Factory factory, uint64_t stopBoundMs);
    ~CVideoDecodeWorker();
    CVideoDecodeWorker(const CVideoDecodeWorker&) = delete;
    CVideoDecodeWorker& operator=(const CVideoDecodeWorker&) = delete;

    // Only while stopped.
    void SetQueue(media::CPacketQueue* queue) { m_thread.SetQueue(queue); }
    int Start();
    // Joins the thread, then closes the decoder.
    void Stop();
    // Waits until the thread has emptied the queue; the caller keeps new frames out meanwhile.
    void Flush(bool closeDecoder);
    bool Running() const { return m_thread.Running(); }
    // A frame has been taken since the last flush.
    bool HasData() const { return m_hasData.load(); }

private:
    void Run(const std::atomic<bool>& stop);
    void Handle(const uint8_t* record, int len, bool keyOnly, uint32_t busyLimit, bool on,
                const std::atomic<bool>& stop);
    bool Reopen(const MediaFrame& frame);
    void CloseDecoder();

    DecodeWorkerHost& m_host;
    const Factory m_factory;
    std::atomic<bool> m_hasData{false};

    // The thread's own while it runs.
    std::unique_ptr<codec_MPEG_dec> m_decoder;
    uint32_t m_fourcc = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    // 0: no decodable sequence, wait for a key frame.
    uint32_t m_keyCount = 0;
    // The codec configuration the open decoder was made from.
    std::vector<uint8_t> m_codecHeader;
    // The owner's last idle answer to kQueryKeepOpen: the thread then blocks in the queue with
    // the decoder open instead of asking again.
    bool m_keepOpenIdle = false;

    DecodeWorkerThread m_thread;
};

}  // namespace control
