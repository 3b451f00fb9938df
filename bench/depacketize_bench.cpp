// Depacketising one second of video per codec into a frame buffer, against a plain memcpy of the
// same payload bytes. The stream: 8 Mbit/s, 25 frames (a larger key frame first), 1400-byte RTP
// packets (H.264 as FU-A fragments behind SPS and PPS, MPEG-4 with the VOL before the I-VOP,
// JPEG at Q 50), the marker on each frame's last packet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "streaming/media/h264_depacketizer.h"
#include "streaming/media/jpeg_depacketizer.h"
#include "streaming/media/mpeg4_depacketizer.h"
#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtp_packet.h"

namespace {

using namespace streaming;
using Bytes = std::vector<uint8_t>;

// This is the RTP payload room per packet: the 1,400-byte packet less the 12-byte fixed RTP
// header, 1,388 bytes.
constexpr size_t kPayload = 1400 - 12;
// 8 Mbit/s is 1,000,000 bytes per second, spread over kFrames frames.
constexpr size_t kBytesPerSecond = 8'000'000 / 8;
constexpr int kFrames = 25;
constexpr size_t kKeyFrameBytes = 150'000;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xEC, 0x04, 0x40};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09,
                       0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0x06, 0x8C};

// payloads and markers are parallel, one entry per packet. bytes totals the payload bytes,
// including the headers carried inside each payload, and is the figure SetBytesProcessed reports.
struct Stream {
    std::vector<Bytes> payloads;
    std::vector<bool> markers;
    size_t bytes = 0;

    void Add(Bytes payload, bool marker) {
        bytes += payload.size();
        payloads.push_back(std::move(payload));
        markers.push_back(marker);
    }
};

// Frame 0 gets 150,000 bytes. Each of the other 24 gets (1,000,000 − 150,000) / 24 = 35,416 by
// integer division, so one second carries 999,984 frame bytes.
size_t FrameBytes(int frame) {
    return frame == 0 ? kKeyFrameBytes : (kBytesPerSecond - kKeyFrameBytes) / (kFrames - 1);
}

// Values run from 1 to 251, so the filler never holds 0x00 or 0xFF. No start-code prefix and no
// JPEG marker byte can appear inside a frame's data. The pattern restarts at i = 0 in each packet.
uint8_t Filler(size_t i) {
    return static_cast<uint8_t>((i * 31 + 7) % 251 + 1);
}

// SPS and PPS go out as single packets, before frame 0 only. Each frame is then cut into FU-A
// fragments carrying at most 1,386 bytes of data; the 150,000-byte key frame takes 109 of them.
Stream H264() {
    Stream s;
    for (int frame = 0; frame < kFrames; ++frame) {
        const uint8_t nal = frame == 0 ? 0x65 : 0x41;
        if (frame == 0) {
            s.Add(kSps, false);
            s.Add(kPps, false);
        }
        size_t left = FrameBytes(frame);
        for (bool first = true; left > 0; first = false) {
            const size_t take = std::min(left, kPayload - 2);
            left -= take;
            // The FU indicator keeps the NAL's top three bits with type 28. The FU header sets
            // 0x80 on the first fragment and 0x40 on the last, and carries the NAL's five-bit
            // type. left is already reduced by take, so 0 marks the last fragment.
            Bytes payload = {
                static_cast<uint8_t>((nal & 0xE0) | 28),
                static_cast<uint8_t>((first ? 0x80 : 0) | (left == 0 ? 0x40 : 0) | (nal & 0x1F))};
            for (size_t i = 0; i < take; ++i) {
                payload.push_back(Filler(i));
            }
            s.Add(std::move(payload), left == 0);
        }
    }
    return s;
}

// The first packet of each frame starts with the VOP start code, with the configuration in front
// of it on frame 0. Filler takes whatever room that prefix leaves; later packets carry a full
// 1,388 bytes.
Stream Mpeg4() {
    Stream s;
    for (int frame = 0; frame < kFrames; ++frame) {
        Bytes vop = frame == 0 ? kConfig : Bytes{};
        vop.insert(vop.end(),
                   {0x00, 0x00, 0x01, 0xB6, static_cast<uint8_t>(frame == 0 ? 0x12 : 0x52)});
        size_t left = FrameBytes(frame);
        for (bool first = true; left > 0; first = false) {
            Bytes payload = first ? vop : Bytes{};
            const size_t take = std::min(left, kPayload - payload.size());
            left -= take;
            for (size_t i = 0; i < take; ++i) {
                payload.push_back(Filler(i));
            }
            s.Add(std::move(payload), left == 0);
        }
    }
    return s;
}

// Each frame is 1,000,000 / 25 = 40,000 scan bytes, sent in pieces of at most 1,380 behind an
// 8-byte header. That makes 29 packets, the last holding 1,360 bytes.
Stream Jpeg() {
    Stream s;
    for (int frame = 0; frame < kFrames; ++frame) {
        const size_t scan = kBytesPerSecond / kFrames;
        for (size_t offset = 0; offset < scan;) {
            const size_t take = std::min(scan - offset, kPayload - 8);
            // The header holds a type-specific byte, a 24-bit big-endian fragment offset, type
            // byte 1 and Q 50. Width and height are in units of 8 pixels: 240 × 8 = 1920 and 135 ×
            // 8 = 1080.
            Bytes payload = {0,
                             static_cast<uint8_t>(offset >> 16),
                             static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset),
                             1,
                             50,
                             240,
                             135};  // 1920 x 1080
            for (size_t i = 0; i < take; ++i) {
                payload.push_back(Filler(i));
            }
            offset += take;
            s.Add(std::move(payload), offset == scan);
        }
    }
    return s;
}

// The packets as the session hands them out; the bytes the H.264 depacketiser rewrites in
// place are put back after each pass.
struct Prepared {
    std::shared_ptr<rtp::PacketPool> pool = rtp::PacketPool::Create();
    std::vector<rtp::RtpPacket> packets;
    Bytes secondBytes;
    size_t bytes = 0;

    // Each payload is copied once into a pool buffer. Its second byte is saved, or 0 for a payload
    // of one byte or less, so secondBytes stays index-aligned with packets.
    explicit Prepared(const Stream& stream) : bytes(stream.bytes) {
        for (size_t i = 0; i < stream.payloads.size(); ++i) {
            const Bytes& payload = stream.payloads[i];
            rtp::PacketBuffer data = pool->Acquire(payload.size());
            std::memcpy(data.Data(), payload.data(), payload.size());
            rtp::RtpHeader header;
            header.marker = stream.markers[i];
            header.payloadLength = payload.size();
            packets.emplace_back(std::move(data), header, static_cast<uint32_t>(i), 0);
            secondBytes.push_back(payload.size() > 1 ? payload[1] : 0);
        }
    }
    // Restore writes the saved second byte back into each payload longer than one byte. It is
    // called after every timed pass, so its cost is inside the measurement for every codec.
    void Restore() {
        for (size_t i = 0; i < packets.size(); ++i) {
            auto payload = packets[i].MutablePayload();
            if (payload.size() > 1) {
                payload[1] = secondBytes[i];
            }
        }
    }
};

template <typename D>
void Depacketize(benchmark::State& state, const Stream& stream, D& depacketizer) {
    // The packets are built once, outside the timed loop; only depacketising and Restore are
    // timed.
    Prepared prepared(stream);
    Bytes buffer(kVideoFrameLimit);
    int delivered = 0;
    for (auto _ : state) {
        // A fresh writer over the same buffer is made on each pass. After each marker the frame is
        // finished, cleared and a new one begun, so each of the 25 frames is assembled from an
        // empty buffer.
        FrameWriter frame(buffer.data(), buffer.size(), kVideoFrameLimit);
        depacketizer.BeginFrame();
        for (rtp::RtpPacket& packet : prepared.packets) {
            depacketizer.AddPacket(packet, frame);
            if (packet.Marker()) {
                // FinishFrame yields a value only for a frame it delivers. After the loop the
                // count must equal 25 per iteration, or the run is marked as failed.
                delivered += depacketizer.FinishFrame(frame).has_value();
                benchmark::DoNotOptimize(buffer.data());
                frame.Clear();
                depacketizer.BeginFrame();
            }
        }
        prepared.Restore();
    }
    if (delivered != kFrames * static_cast<int>(state.iterations())) {
        state.SkipWithError("frames were dropped");
    }
    // The byte figure includes the FU, VOP and JPEG header bytes inside the payloads, the same
    // total the memcpy floor reports.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * prepared.bytes));
}

// This is the floor: one frame's payloads are laid end to end in the same buffer, and the length
// is reset at each marker, with no parsing. Nothing is rewritten, so no Restore is needed.
void MemcpyPayloads(benchmark::State& state, const Stream& stream) {
    Prepared prepared(stream);
    Bytes buffer(kVideoFrameLimit);
    for (auto _ : state) {
        size_t length = 0;
        for (const rtp::RtpPacket& packet : prepared.packets) {
            const auto payload = packet.Payload();
            std::memcpy(buffer.data() + length, payload.data(), payload.size());
            length += payload.size();
            if (packet.Marker()) {
                benchmark::DoNotOptimize(buffer.data());
                length = 0;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * prepared.bytes));
}

void H264FuA(benchmark::State& state) {
    H264Depacketizer d;
    // The depacketiser is given the same SPS and PPS that the stream also sends in-band before
    // frame 0.
    d.SetParameterSets({kSps, kPps});
    Depacketize(state, H264(), d);
}
void H264Memcpy(benchmark::State& state) {
    MemcpyPayloads(state, H264());
}

void Mpeg4(benchmark::State& state) {
    Mpeg4Depacketizer d;
    // The configuration given here is the same one the first packet of frame 0 carries.
    d.SetConfig(kConfig);
    Depacketize(state, Mpeg4(), d);
}
void Mpeg4Memcpy(benchmark::State& state) {
    MemcpyPayloads(state, Mpeg4());
}

void JpegQ50(benchmark::State& state) {
    JpegDepacketizer d;
    Depacketize(state, Jpeg(), d);
}
void JpegMemcpy(benchmark::State& state) {
    MemcpyPayloads(state, Jpeg());
}

BENCHMARK(H264FuA);
BENCHMARK(H264Memcpy);
BENCHMARK(Mpeg4);
BENCHMARK(Mpeg4Memcpy);
BENCHMARK(JpegQ50);
BENCHMARK(JpegMemcpy);

}  // namespace
