// The packet queue of media/ with one writer and one reader thread, beside a plain memcpy of
// the same bytes through a buffer; and the audio codecs in samples per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "media/codec_audio.h"
#include "media/packet_queue.h"

namespace {

using namespace media;

// Records of 1,400 bytes (a network-sized frame piece) through a 64,000-byte ring: the writer
// copies each in, the reader reads it out, both on their own threads.
void BM_PacketQueueWriterReader(benchmark::State& state) {
    // The record size comes from Arg(): 160, 1,400 or 16,000 bytes. At 16,000 the 64,000-byte ring
    // holds at most four records at once, so the writer and reader run close to lockstep.
    const int recordBytes = static_cast<int>(state.range(0));
    constexpr int kRecords = 20000;
    std::vector<uint8_t> source(recordBytes, 0x5A);
    std::vector<uint8_t> sink(recordBytes);
    for (auto _ : state) {
        // A new queue is made on each iteration, and the writer thread is started inside the timed
        // loop, so thread start and join are part of every measured pass of 20,000 records.
        media::CPacketQueue queue(nullptr, 64000);
        std::thread writer([&] {
            for (int n = 0; n < kRecords; ++n) {
                uint8_t* p = queue.Reserve(recordBytes, true, false);
                std::memcpy(p, source.data(), source.size());
                // The timestamp n + 1 numbers the records from 1. The reader takes it into ts but
                // does not check it.
                queue.Commit(recordBytes, static_cast<uint64_t>(n + 1));
            }
        });
        for (int n = 0; n < kRecords; ++n) {
            uint8_t* data;
            int len;
            uint64_t ts;
            // Each Get is matched by exactly one Release, made only after the record has been
            // copied out of data.
            queue.Get(data, len, ts, true);
            std::memcpy(sink.data(), data, static_cast<size_t>(len));
            queue.Release(true);
        }
        writer.join();
        benchmark::DoNotOptimize(sink.data());
    }
    // Per iteration this is 20,000 records; at the middle argument that is 20,000 × 1,400 =
    // 28,000,000 bytes.
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * kRecords * int64_t(recordBytes));
}
// UseRealTime is needed because the work is split over two threads: wall time is reported rather
// than the main thread's CPU time alone.
BENCHMARK(BM_PacketQueueWriterReader)->Arg(160)->Arg(1400)->Arg(16000)->UseRealTime();

// The floor: the same bytes copied in and out of a buffer on one thread.
void BM_PlainMemcpy(benchmark::State& state) {
    const int recordBytes = static_cast<int>(state.range(0));
    constexpr int kRecords = 20000;
    std::vector<uint8_t> source(recordBytes, 0x5A), ring(64000), sink(recordBytes);
    for (auto _ : state) {
        size_t at = 0;
        for (int n = 0; n < kRecords; ++n) {
            // The position wraps before a record would run past the end. With 1,400-byte records
            // 45 fit (63,000 bytes) and the 46th starts again at 0. Both 160 and 16,000 divide
            // 64,000 exactly.
            if (at + recordBytes > ring.size()) {
                at = 0;
            }
            std::memcpy(ring.data() + at, source.data(), source.size());
            std::memcpy(sink.data(), ring.data() + at, source.size());
            at += recordBytes;
        }
        benchmark::DoNotOptimize(sink.data());
        // ClobberMemory keeps the copies into ring and sink from being dropped as dead stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * kRecords * int64_t(recordBytes));
}
BENCHMARK(BM_PlainMemcpy)->Arg(160)->Arg(1400)->Arg(16000);

// The signal is two summed sines, at most 9,000 + 3,000 = 12,000 in magnitude, so the int16 never
// overflows. Samples are written as 16-bit little-endian, samples × 2 bytes in all.
std::vector<uint8_t> SpeechLikePcm(int samples) {
    std::vector<uint8_t> pcm(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const auto s = static_cast<int16_t>(9000 * std::sin(i * 0.31) + 3000 * std::sin(i * 1.7));
        pcm[2 * i] = static_cast<uint8_t>(s & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    return pcm;
}

// Arguments: codec (0 G.711 mu-law, else G.726 kbit/s).
void BM_AudioEncode(benchmark::State& state) {
    const int kbits = static_cast<int>(state.range(0));
    // Argument 0 picks G.711 and anything else picks G.726 at that rate. The 16,000 bytes of
    // output room exceed either need for 8,000 samples: G.711 takes one byte per sample, and G.726
    // at 40 kbit/s takes five bits per sample, 5,000 bytes.
    media::codec_audio_enc enc(media::MakeAudioFourCC(kbits == 0 ? "g711" : "g726"));
    enc.Init(kbits == 0 ? 1 : kbits, 8000);
    const auto pcm = SpeechLikePcm(8000);
    media::PcmBlock block;
    block.samples = pcm.data();
    block.byteCount = static_cast<uint32_t>(pcm.size());
    std::vector<uint8_t> out(16000);
    for (auto _ : state) {
        int len = 0;
        // The whole second, 8,000 samples at 8,000 Hz, is encoded on each iteration, hence 8,000
        // items.
        enc.Encode(block, out.data(), static_cast<int>(out.size()), len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 8000);
}
BENCHMARK(BM_AudioEncode)->Arg(0)->Arg(16)->Arg(24)->Arg(32)->Arg(40);

void BM_AudioDecode(benchmark::State& state) {
    const int kbits = static_cast<int>(state.range(0));
    const uint32_t fourcc = media::MakeAudioFourCC(kbits == 0 ? "g711" : "g726");
    media::codec_audio_enc enc(fourcc);
    enc.Init(kbits == 0 ? 1 : kbits, 8000);
    const auto pcm = SpeechLikePcm(8000);
    media::PcmBlock in;
    in.samples = pcm.data();
    in.byteCount = static_cast<uint32_t>(pcm.size());
    std::vector<uint8_t> coded(16000);
    int codedLen = 0;
    // The encode happens once, outside the loop, so only Decode is timed. The decoder is
    // initialised with the same codec and rate as the encoder.
    enc.Encode(in, coded.data(), static_cast<int>(coded.size()), codedLen);
    media::codec_audio_dec dec(fourcc);
    dec.Init(kbits == 0 ? 1 : kbits, 8000);
    for (auto _ : state) {
        // A fresh PcmBlock is made on each pass; its samples pointer is what DoNotOptimize keeps
        // alive.
        media::PcmBlock out;
        dec.Decode(coded.data(), codedLen, out);
        benchmark::DoNotOptimize(out.samples);
    }
    state.SetItemsProcessed(state.iterations() * 8000);
}
BENCHMARK(BM_AudioDecode)->Arg(0)->Arg(16)->Arg(24)->Arg(32)->Arg(40);

}  // namespace
