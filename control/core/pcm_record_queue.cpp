/*
 * Holds decoded PCM in one byte ring as records, each a three-word head (sample rate, bits, sample
 * byte count) followed by the samples. A reader borrows one record with Read, whose samples point
 * into the ring, and must return it with ReleaseRead before the next Read succeeds. When a record
 * does not fit at the end and goes to offset 0, m_wrapAt marks where the data stops, and the
 * reader jumps back to 0 there.
 */
#include "control/core/pcm_record_queue.h"

#include <cstring>

namespace control {

bool PcmRecordQueue::Write(uint32_t sampleRate, uint32_t bitsPerSample,
                           std::span<const uint8_t> samples) {
    // Sample sizes beyond the ring are refused before the head's bytes are added to them.
    if (samples.size() > m_ring.size()) {
        return false;
    }
    const size_t bytes = RecordBytes(samples.size());
    std::lock_guard lock(m_mutex);
    if (m_aborted || bytes > m_ring.size()) {
        return false;
    }
    // An empty queue restarts at offset 0, which gives the largest contiguous room.
    if (m_records == 0) {
        m_read = m_write = m_wrapAt = 0;
    }
    size_t at = m_write;
    // When the writer has caught up with the reader while records are held, no byte is free; equal
    // positions with no records were already reset above.
    if (m_records > 0 && m_write == m_read) {
        return false;  // full to the byte
    }
    if (m_write >= m_read && m_wrapAt == 0) {
        // Data in [read, write): room at the end, or else before the reader at the start.
        if (bytes > m_ring.size() - m_write) {
            // Wrapping needs room before the reader. Exactly m_read bytes fills the ring, and the
            // full check above then reports it full.
            if (bytes > m_read) {
                return false;
            }
            m_wrapAt = m_write;
            at = 0;
        }
    } else if (bytes > m_read - m_write) {
        return false;  // wrapped: only the gap up to the reader is free
    }
    const uint32_t head[3] = {sampleRate, bitsPerSample, static_cast<uint32_t>(samples.size())};
    std::memcpy(m_ring.data() + at, head, kHeadBytes);
    if (!samples.empty()) {
        std::memcpy(m_ring.data() + at + kHeadBytes, samples.data(), samples.size());
    }
    m_write = at + bytes;
    ++m_records;
    return true;
}

PcmRecordQueue::ReadStatus PcmRecordQueue::Read(Record& record) {
    std::lock_guard lock(m_mutex);
    if (m_aborted) {
        return ReadStatus::kAborted;
    }
    if (m_records == 0 || m_heldBytes > 0) {
        return ReadStatus::kEmpty;
    }
    if (m_wrapAt != 0 && m_read == m_wrapAt) {
        m_read = 0;
        m_wrapAt = 0;
    }
    uint32_t head[3];
    std::memcpy(head, m_ring.data() + m_read, kHeadBytes);
    record.sampleRate = head[0];
    record.bitsPerSample = head[1];
    record.samples = {m_ring.data() + m_read + kHeadBytes, head[2]};
    // The record stays held, so further Reads return kEmpty until ReleaseRead moves past it.
    m_heldBytes = RecordBytes(head[2]);
    return ReadStatus::kRecord;
}

void PcmRecordQueue::ReleaseRead() {
    std::lock_guard lock(m_mutex);
    if (m_heldBytes == 0) {
        return;
    }
    m_read += m_heldBytes;
    m_heldBytes = 0;
    --m_records;
    if (m_wrapAt != 0 && m_read == m_wrapAt) {
        m_read = 0;
        m_wrapAt = 0;
    }
}

// Nothing here clears the abort; afterwards Read returns kAborted and Write returns false.
void PcmRecordQueue::Abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
}

// A held record survives as the only record, so the reader's samples stay valid and its
// ReleaseRead still balances the count; new writes go right behind it.
void PcmRecordQueue::Flush() {
    std::lock_guard lock(m_mutex);
    if (m_heldBytes > 0) {
        m_records = 1;
        m_write = m_read + m_heldBytes;
        m_wrapAt = 0;
    } else {
        m_records = 0;
        m_read = m_write = m_wrapAt = 0;
    }
}

}  // namespace control
