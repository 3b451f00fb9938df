/*
 * Runs a thread that takes video records from a packet queue, reads each into a media frame,
 * decodes its payload with a decoder made by the factory, and hands non-empty pictures to the
 * host. Run waits on the queue, by timestamp when audio paces playback at speed 1 and plainly
 * otherwise, and on idle asks the host whether to keep the decoder open. Handle decides per frame:
 * a change of codec or size needs a key frame to reopen, and m_keyCount lets a non-key frame
 * decode only while it belongs to the key frame last decoded. Reopen and CloseDecoder set and
 * clear the same state (decoder, header, tag, size, key count), so any failure waits for the next
 * key frame.
 */
#include "control/core/video_decode_worker.h"

#include <algorithm>
#include <cstring>

#include "control/core/codec_header.h"
#include "media/picture_desc.h"

namespace control {

CVideoDecodeWorker::CVideoDecodeWorker(DecodeWorkerHost& host, Factory factory,
                                       uint64_t stopBoundMs)
    : m_host(host), m_factory(std::move(factory)), m_thread(stopBoundMs) {}

CVideoDecodeWorker::~CVideoDecodeWorker() {
    Stop();
}

int CVideoDecodeWorker::Start() {
    // The first callback clears the idle and data flags; the second is the thread body.
    return m_thread.Start(
        [this] {
            m_hasData = false;
            m_keepOpenIdle = false;
        },
        [this](const std::atomic<bool>& stop) { Run(stop); });
}

void CVideoDecodeWorker::Stop() {
    // Run and Handle use m_decoder, and CloseDecoder runs only after m_thread.Stop has returned.
    m_thread.Stop();
    CloseDecoder();
}

void CVideoDecodeWorker::Flush(bool closeDecoder) {
    m_thread.Flush(closeDecoder);
    m_hasData = false;
}

void CVideoDecodeWorker::Run(const std::atomic<bool>& stop) {
    while (!stop) {
        const double speed = m_host.AskSpeed();
        // Timed reads happen only at normal speed, when audio paces playback and no flush is under
        // way.
        const bool clockMode = m_host.AudioPaced() && speed == 1.0 && !m_thread.Flushing();
        uint8_t* data = nullptr;
        int len = 0;
        uint64_t ts = 0;
        int got;
        if (clockMode) {
            bool same = false;
            got = m_thread.Queue()->GetTimed(data, len, ts, same, false, true, 0);
        } else {
            // With a decoder open the first idle moment asks whether to close it; after that
            // the thread waits in the queue rather than polling.
            got = m_thread.Queue()->Get(data, len, ts, !m_decoder || m_keepOpenIdle);
        }
        if (got == media::CPacketQueue::kAborted) {
            break;
        }
        // Neither a record nor an abort: an idle moment.
        if (got != media::CPacketQueue::kRecord) {
            if (stop) {
                break;
            }
            // A true answer keeps the decoder open and makes later waits block in the queue.
            m_keepOpenIdle = m_host.AskKeepDecoderOpen();
            if (!m_keepOpenIdle) {
                CloseDecoder();
            }
            continue;
        }
        m_keepOpenIdle = false;
        // Only records are dropped here: a Reset after the flusher has gone could drop the key
        // frame pushed right after the flush.
        if (m_thread.Flushing()) {
            m_thread.Queue()->Release(true);
            m_keyCount = 0;
            continue;
        }
        m_hasData = true;
        if (!stop) {
            // Asked once a frame is here, so a long wait does not leave stale answers.
            const bool on = m_host.AskDecodeOn();
            // Key-frames-only is honoured only when the host is not in clock mode.
            const bool keyOnly = !m_host.AskClockMode() && m_host.AskKeyFramesOnly();
            Handle(data, len, keyOnly, m_host.AskBusyLimit(), on, stop);
        }
        // Every record is released, whether Handle used it or not.
        m_thread.Queue()->Release(true);
    }
}

void CVideoDecodeWorker::Handle(const uint8_t* record, int len, bool keyOnly, uint32_t busyLimit,
                                bool on, const std::atomic<bool>& stop) {
    if (m_thread.TakeCloseRequest()) {
        CloseDecoder();
    }
    const std::optional<MediaFrame> read =
        len > 0 ? ReadFrame({record, static_cast<size_t>(len)}) : std::nullopt;
    if (!read) {
        return;
    }
    const MediaFrame& frame = *read;
    const uint8_t* payload = frame.payload.data();
    const size_t length = frame.payload.size();
    const bool key = frame.IsKey();

    // A new tag or size is accepted only on a key frame; until one arrives the frames are dropped.
    if (!m_decoder || frame.fourcc != m_fourcc || frame.video.width != m_width ||
        frame.video.height != m_height) {
        if (!key || !Reopen(frame)) {
            return;
        }
    }
    // Example: a key frame with keyFrameCount 5 sets m_keyCount to 5, and the following non-key
    // frames with 5 decode. One carrying 6 means its key frame was missed, so decoding stops until
    // the next key frame.
    if (!on) {
        m_keyCount = 0;
    } else if (key) {
        m_keyCount = frame.keyFrameCount;
        // A key frame whose payload does not start with the stored codec header rebuilds the
        // decoder from this frame.
        if (!m_codecHeader.empty() &&
            (length < m_codecHeader.size() ||
             std::memcmp(payload, m_codecHeader.data(), m_codecHeader.size()) != 0)) {
            m_host.Trace("Different VOL Header");
            // The sequence starts at this key frame with the decoder made from it.
            m_keyCount = Reopen(frame) ? frame.keyFrameCount : 0;
        }
    } else if (keyOnly || frame.keyFrameCount != m_keyCount) {
        m_keyCount = 0;
    } else if (busyLimit != 0 &&
               static_cast<uint32_t>(m_thread.Queue()->FillPercent()) > busyLimit) {
        m_keyCount = 0;
        m_host.MarkVideoOverflow();
        m_host.Trace("Busy");
    }
    if (m_keyCount == 0) {
        return;
    }

    media::PictureDesc picture;
    const bool decoded = !stop && m_decoder->Decode(payload, length, picture, key);
    if (!decoded) {
        // A failed frame closes the decoder, and the next key frame reopens it through the
        // !m_decoder check.
        CloseDecoder();
        m_host.Trace("Video Decode Fail");
        return;
    }
    // An empty descriptor means the decoder took the frame without giving a picture, for example
    // one held back for reordering.
    if (stop || picture == media::PictureDesc{}) {
        return;
    }
    const uint32_t fill = static_cast<uint32_t>(m_thread.Queue()->FillPercent());
    m_host.DeliverPicture(picture, fill);
}

bool CVideoDecodeWorker::Reopen(const MediaFrame& frame) {
    CloseDecoder();
    const uint8_t* payload = frame.payload.data();
    const size_t length = frame.payload.size();
    // A tag that SupportedCodecFourCC rejects gets no decoder.
    if (SupportedCodecFourCC(frame.fourcc, payload, length) == 0) {
        return false;
    }
    std::unique_ptr<codec_MPEG_dec> decoder = m_factory ? m_factory(frame.fourcc) : nullptr;
    size_t headerLength = 0;
    if (!decoder ||
        !decoder->Init(frame.video.width, frame.video.height, payload, length, headerLength)) {
        return false;
    }
    m_decoder = std::move(decoder);
    // The stored header is clipped to the payload length.
    m_codecHeader.assign(payload, payload + std::min(headerLength, length));
    m_fourcc = frame.fourcc;
    m_width = frame.video.width;
    m_height = frame.video.height;
    m_keyCount = 0;
    return true;
}

void CVideoDecodeWorker::CloseDecoder() {
    if (m_decoder) {
        m_decoder->Close();
        m_decoder.reset();
    }
    m_codecHeader.clear();
    m_fourcc = m_width = m_height = 0;
    // Decoding resumes at the next key frame, which reopens the decoder.
    m_keyCount = 0;
}

}  // namespace control
