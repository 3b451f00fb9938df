/*
 * Takes audio frame records from the worker thread's packet queue, reopens a decoder whenever the
 * codec, kind or sample rate changes, and hands each decoded 16-bit mono PcmBlock to the host with
 * the queue's fill level. Run reads each record one of two ways. It normally takes it as soon as
 * it is there. After a Flush, m_plainRead is false, so the first record is read with GetTimed
 * instead. While the thread is flushing, records are released without being decoded. The decoder
 * and its format fields belong to the thread; Stop joins it before closing them.
 */
#include "control/core/audio_decode_worker.h"

#include <cstring>

#include "control/core/media_frame.h"
#include "media/pcm_block.h"

namespace control {

CAudioDecodeWorker::CAudioDecodeWorker(DecodeWorkerHost& host, Factory factory,
                                       uint64_t stopBoundMs)
    : m_host(host), m_factory(std::move(factory)), m_thread(stopBoundMs) {}

CAudioDecodeWorker::~CAudioDecodeWorker() {
    Stop();
}

int CAudioDecodeWorker::Start() {
    return m_thread.Start([this] { m_plainRead = true; },
                          [this](const std::atomic<bool>& stop) { Run(stop); });
}

void CAudioDecodeWorker::Stop() {
    m_thread.Stop();
    CloseDecoder();
}

void CAudioDecodeWorker::Flush(bool closeDecoder) {
    m_thread.Flush(closeDecoder);
    // Cleared after the thread's flush returns, so Run's next read is timed.
    m_plainRead = false;
}

void CAudioDecodeWorker::Run(const std::atomic<bool>& stop) {
    while (!stop) {
        uint8_t* data = nullptr;
        int len = 0;
        uint64_t ts = 0;
        int got;
        // Worked cases: flushing or plain reads give Get; neither gives GetTimed.
        const bool timed = !m_thread.Flushing() && !m_plainRead;
        if (timed) {
            bool same = false;
            got = m_thread.Queue()->GetTimed(data, len, ts, same, false, true, 0);
        } else {
            got = m_thread.Queue()->Get(data, len, ts, true);
        }
        if (got == media::CPacketQueue::kRecord && !timed && !m_thread.Flushing() && !m_plainRead) {
            // A flush came while this read waited: the record is the first after it, and waits
            // for its time like any such record.
            m_thread.Queue()->Release(false);
            continue;
        }
        if (got == media::CPacketQueue::kAborted) {
            break;
        }
        if (got != media::CPacketQueue::kRecord) {
            continue;
        }
        // Only records are dropped here: a Reset after the flusher has gone could drop the first
        // frame pushed after the flush.
        if (m_thread.Flushing()) {
            m_thread.Queue()->Release(true);
            continue;
        }
        // From here until the next Flush, reads are plain.
        m_plainRead = true;
        if (!stop) {
            // Asked once a frame is here, so a long wait does not leave a stale answer.
            Handle(data, len, m_host.AskDecodeOn(), stop);
        }
        m_thread.Queue()->Release(true);
    }
}

void CAudioDecodeWorker::Handle(const uint8_t* record, int len, bool on,
                                const std::atomic<bool>& stop) {
    if (m_thread.TakeCloseRequest()) {
        CloseDecoder();
    }
    const std::optional<MediaFrame> frame =
        len > 0 ? ReadFrame({record, static_cast<size_t>(len)}) : std::nullopt;
    if (!frame) {
        return;
    }
    const uint32_t param = frame->kind;
    const uint32_t rate = frame->audio.rate;
    // CloseDecoder sets all three fields to 0, so the first frame after a close or a failure
    // always reopens.
    if (!m_decoder || frame->fourcc != m_fourcc || param != m_param || rate != m_rate) {
        if (!Reopen(frame->fourcc, param, rate)) {
            return;
        }
    }
    // The decoder is still opened or switched while decoding is off, so it follows the stream's
    // format.
    if (!on) {
        return;
    }
    media::PcmBlock block;
    block.channels = 1;
    block.sampleRate = rate;
    block.bitsPerSample = 16;
    block.sourceFrame = record;
    const bool decoded = !stop && m_decoder->Decode(frame->payload.data(),
                                                    static_cast<int>(frame->payload.size()), block);
    if (decoded && !stop) {
        const uint32_t fill = static_cast<uint32_t>(m_thread.Queue()->FillPercent());
        m_host.DeliverAudio(block, fill);
    } else if (!decoded) {
        // The next frame then opens a new decoder, because CloseDecoder cleared the format fields.
        CloseDecoder();
        m_host.Trace("Audio Decode Fail");
    }
}

bool CAudioDecodeWorker::Reopen(uint32_t fourcc, uint32_t param, uint32_t rate) {
    // Closing first means a failed factory call or Init leaves no decoder and zeroed fields, so
    // the next frame tries again.
    CloseDecoder();
    std::unique_ptr<media::codec_WAVE_dec> decoder = m_factory ? m_factory(fourcc) : nullptr;
    if (!decoder || !decoder->Init(static_cast<int>(param), static_cast<int>(rate))) {
        return false;
    }
    m_decoder = std::move(decoder);
    m_fourcc = fourcc;
    m_param = param;
    m_rate = rate;
    return true;
}

void CAudioDecodeWorker::CloseDecoder() {
    if (m_decoder) {
        m_decoder->Close();
        m_decoder.reset();
    }
    m_fourcc = m_param = m_rate = 0;
}

}  // namespace control
