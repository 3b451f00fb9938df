#pragma once
// Blocks of PCM on their way from the decode thread to the sound player's feeding thread: a
// byte ring of records {rate, bits, length, samples}, each kept whole in one piece so the reader
// copies straight out of it. One writer and one reader; the memory is taken once, up front.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace control {

class PcmRecordQueue {
public:
    struct Record {
        uint32_t sampleRate = 0;
        uint32_t bitsPerSample = 0;
        std::span<const uint8_t> samples;
    };
    enum class ReadStatus { kRecord, kEmpty, kAborted };

    explicit PcmRecordQueue(size_t capacity) : m_ring(capacity) {}

    // Copies a record in; false, and nothing kept, when there is no room for it whole.
    bool Write(uint32_t sampleRate, uint32_t bitsPerSample, std::span<const uint8_t> samples);
    // The oldest record, held (and its bytes left alone) until ReleaseRead().
    ReadStatus Read(Record& record);
    void ReleaseRead();
    // Every later Read answers kAborted.
    void Abort();
    // Drops every record but the one the reader holds.
    void Flush();

private:
    static constexpr size_t kHeadBytes = 12;
    static size_t RecordBytes(size_t length) { return kHeadBytes + ((length + 3) & ~size_t{3}); }

    std::mutex m_mutex;
    std::vector<uint8_t> m_ring;
    size_t m_read = 0;
    size_t m_write = 0;
    size_t m_wrapAt = 0;  // where the data before a wrap ends; 0 when it does not wrap
    size_t m_records = 0;
    size_t m_heldBytes = 0;
    bool m_aborted = false;
};

}  // namespace control
