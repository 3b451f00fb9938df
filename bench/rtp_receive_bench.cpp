// The RTP receive path without sockets: header parse, per-source ordering, taking each frame's
// packets and copying their payloads into a frame buffer; against a plain memcpy of the same
// packets. The stream: one second of 1080p H.264 at 8 Mbit/s, 25 frames (a larger key frame),
// 1400-byte packets, the marker on each frame's last packet, and a few neighbours swapped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/rtp_sources.h"

namespace {

using namespace streaming::rtp;

// Each packet carries at most 1388 payload bytes after its 12-byte header.
constexpr size_t kPacketSize = 1400;
constexpr size_t kHeaderSize = 12;
// 8 Mbit/s comes to 1,000,000 bytes for the one-second stream.
constexpr size_t kBytesPerSecond = 8'000'000 / 8;
constexpr int kFrames = 25;
constexpr size_t kKeyFrameBytes = 150'000;
constexpr size_t kRoundPackets = 16;  // datagrams drained per poll round
constexpr uint32_t kSsrc = 0x1B5BA2C9;

struct Stream {
    std::vector<std::vector<uint8_t>> packets;  // arrival order
    // The sum of whole packet sizes, headers included, which is 1,008,780 for this stream.
    size_t bytes = 0;
};

const Stream& OneSecond() {
    // Built once, on the first call, as a function-local static, so both benchmarks share the same
    // packets and building them never falls inside a timed loop.
    static const Stream stream = [] {
        Stream s;
        // Each non-key frame gets (1,000,000 - 150,000) / 24 = 35,416 bytes, truncated. The key
        // frame takes 109 packets and each other frame 26, so there are 733 packets in all.
        const size_t otherFrame = (kBytesPerSecond - kKeyFrameBytes) / (kFrames - 1);
        for (int frame = 0; frame < kFrames; ++frame) {
            size_t left = frame == 0 ? kKeyFrameBytes : otherFrame;
            while (left > 0) {
                const size_t payload = std::min(left, kPacketSize - kHeaderSize);
                left -= payload;
                std::vector<uint8_t> packet(kHeaderSize + payload);
                // The packet's index becomes its sequence number, 0 to 732 here.
                const uint16_t sequence = static_cast<uint16_t>(s.packets.size());
                // The marker goes on the packet that leaves nothing of its frame. Timestamps step
                // 3600 per frame, which is 1/25 s on H.264's 90 kHz RTP clock.
                WriteRtpHeader(packet.data(), 96, left == 0, sequence,
                               static_cast<uint32_t>(frame * 3600), kSsrc);
                for (size_t i = kHeaderSize; i < packet.size(); ++i) {
                    // Payload bytes mix position and sequence, so no two packets carry the same
                    // payload.
                    packet[i] = static_cast<uint8_t>(i * 31 + sequence);
                }
                s.bytes += packet.size();
                s.packets.push_back(std::move(packet));
            }
        }
        // Swaps the pairs at 10, 60, ..., 710, fifteen swaps in all. The pair at 160 puts frame
        // 3's first packet ahead of frame 2's marker packet.
        for (size_t i = 10; i + 1 < s.packets.size(); i += 50) {
            std::swap(s.packets[i], s.packets[i + 1]);
        }
        return s;
    }();
    return stream;
}

void RtpReceivePath(benchmark::State& state) {
    const Stream& stream = OneSecond();
    auto pool = PacketPool::Create();
    RtpSources sources;
    // 1 MiB, well above the largest frame's 150,000 payload bytes.
    std::vector<uint8_t> frame(1 << 20);
    std::vector<PacketBuffer> received;
    received.reserve(stream.packets.size());
    // Added to each stored sequence number. It wraps at 65536 through the uint16 cast, about every
    // 89 iterations at 733 packets each.
    uint16_t sequenceBase = 0;
    uint64_t nowMs = 0;
    int framesReady = 0;

    for (auto _ : state) {
        // What recv() would leave in the pool buffers; sequence numbers continue across
        // iterations so the source sees one long stream.
        state.PauseTiming();
        for (const auto& bytes : stream.packets) {
            PacketBuffer buffer = pool->Acquire(bytes.size());
            std::memcpy(buffer.Data(), bytes.data(), bytes.size());
            const uint16_t sequence =
                static_cast<uint16_t>(sequenceBase + (bytes[2] << 8 | bytes[3]));
            buffer.Data()[2] = static_cast<uint8_t>(sequence >> 8);
            buffer.Data()[3] = static_cast<uint8_t>(sequence);
            received.push_back(std::move(buffer));
        }
        sequenceBase = static_cast<uint16_t>(sequenceBase + stream.packets.size());
        state.ResumeTiming();

        size_t frameBytes = 0;
        // Rounds of 16 datagrams: 733 packets make 46 rounds, the last holding 13, and each round
        // advances nowMs by one.
        for (size_t first = 0; first < received.size(); first += kRoundPackets) {
            const size_t last = std::min(received.size(), first + kRoundPackets);
            ++nowMs;
            for (size_t i = first; i < last; ++i) {
                auto header = ParseRtpHeader(received[i].Bytes());
                if (!header) {
                    continue;
                }
                // Add takes ownership of the buffer. A null result means nothing was stored; each
                // stored marker packet counts as one ready frame.
                const RtpPacket* stored = sources.Add(std::move(received[i]), *header, nowMs);
                if (stored && stored->Marker()) {
                    ++framesReady;
                }
            }
            // Each counted frame is drained from the first source that holds data, copying
            // payloads in the order GetNextPacket returns them, until the marker packet.
            while (framesReady > 0 && sources.GotoFirstSourceWithData()) {
                while (auto packet = sources.GetNextPacket()) {
                    const auto payload = packet->Payload();
                    // Payloads that would run past 1 MiB are skipped rather than copied.
                    if (frameBytes + payload.size() <= frame.size()) {
                        std::memcpy(frame.data() + frameBytes, payload.data(), payload.size());
                        frameBytes += payload.size();
                    }
                    if (packet->Marker()) {
                        benchmark::DoNotOptimize(frame.data());
                        frameBytes = 0;
                        break;
                    }
                }
                // One ready frame is used up even when the source ran out of packets before a
                // marker.
                --framesReady;
            }
        }
        // Drops the moved-from buffers so the next iteration refills from empty; the reserved
        // capacity stays.
        received.clear();
    }
    // Headers count too: iterations x 1,008,780.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes));
}
BENCHMARK(RtpReceivePath);

// The baseline copies whole packets, headers included, in arrival order, with no parsing or
// ordering.
void MemcpySameBytes(benchmark::State& state) {
    const Stream& stream = OneSecond();
    std::vector<uint8_t> frame(1 << 20);
    for (auto _ : state) {
        size_t frameBytes = 0;
        for (const auto& packet : stream.packets) {
            // At 1,008,780 bytes per pass against 1,048,576, this reset never fires for this
            // stream.
            if (frameBytes + packet.size() > frame.size()) {
                frameBytes = 0;
            }
            std::memcpy(frame.data() + frameBytes, packet.data(), packet.size());
            frameBytes += packet.size();
        }
        // Together with ClobberMemory, keeps the copies from being optimized away.
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes));
}
BENCHMARK(MemcpySameBytes);

}  // namespace
