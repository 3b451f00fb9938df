// Camera payloads through the H.264, MPEG-4 and JPEG depacketisers: every read must stay in
// the payload and every write in the host's buffer, and a delivered frame must have the shape
// its codec promises. Input: an options byte (bit 0: H.264 description sets, bit 1: MPEG-4
// config, bits 2-3: buffer size), then packets [flags][length, 2 bytes][payload], flags bit 0
// the marker, bit 1 a sequence gap before the packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "streaming/media/h264_depacketizer.h"
#include "streaming/media/jpeg_depacketizer.h"
#include "streaming/media/mpeg4_depacketizer.h"
#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtp_packet.h"

namespace {

using namespace streaming;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x15, 0xDA, 0x05, 0x07};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<uint8_t> kConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0x20, 0x08};
constexpr size_t kCapacities[4] = {kVideoFrameLimit + 1, 65536, 4096, 600};

enum class Codec { kH264, kMpeg4, kJpeg };

// One depacketiser with its own buffer, fed frame by frame.
struct Lane {
    Codec codec;
    Depacketizer& depacketizer;
    size_t capacity;
    std::unique_ptr<uint8_t[]> buffer;  // not cleared: a megabyte per run would slow the search
    FrameWriter frame;
    bool open = false;
    bool lastMarker = false;

    std::span<const uint8_t> config;  // MPEG-4: what a kind-1 frame starts with

    Lane(Codec c, Depacketizer& d, size_t size, std::span<const uint8_t> header = {})
        : codec(c),
          depacketizer(d),
          capacity(size),
          buffer(new uint8_t[size]),
          frame(buffer.get(), size, kVideoFrameLimit),
          config(header) {}

    void Add(const std::shared_ptr<rtp::PacketPool>& pool, std::span<const uint8_t> payload,
             bool marker, bool gap) {
        if (!open) {
            frame.Clear();
            depacketizer.BeginFrame();
            open = true;
        }
        if (gap) {
            depacketizer.OnSequenceGap(7);
        }
        // Each lane gets its own copy: the H.264 one rewrites payload bytes in place.
        rtp::PacketBuffer data = pool->Acquire(payload.size());
        Check(static_cast<bool>(data));
        if (!payload.empty()) {
            std::memcpy(data.Data(), payload.data(), payload.size());
        }
        rtp::RtpHeader header;
        header.marker = marker;
        header.payloadLength = payload.size();
        rtp::RtpPacket packet(std::move(data), header, 0, 0);
        depacketizer.AddPacket(packet, frame);
        Check(frame.Length() <= capacity && frame.Length() <= kVideoFrameLimit);
        lastMarker = marker;
        if (marker) {
            Finish();
        }
    }

    void Finish() {
        if (!open) {
            return;
        }
        open = false;
        auto kind = depacketizer.FinishFrame(frame);
        if (!kind) {
            return;
        }
        const uint8_t* bytes = frame.Data();
        const size_t length = frame.Length();
        switch (codec) {
            case Codec::kH264:
                Check(length > 64);
                Check(std::memcmp(bytes, "\0\0\0\1", 4) == 0);
                Check(*kind == 1 || *kind == 2 || *kind == 4);
                break;
            case Codec::kMpeg4:
                Check(length > 0);
                Check(*kind == 0 || *kind == 1 || *kind == 2 || *kind == 4);
                Check(*kind != 1 || (length >= config.size() &&
                                     std::memcmp(bytes, config.data(), config.size()) == 0));
                break;
            case Codec::kJpeg:
                Check(*kind == 1 && length > 256);
                Check(bytes[0] == 0xFF && bytes[1] == 0xD8);
                Check(!lastMarker || (bytes[length - 2] == 0xFF && bytes[length - 1] == 0xD9));
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const auto pool = rtp::PacketPool::Create();
    const uint8_t options = data[0];
    const size_t capacity = kCapacities[(options >> 2) & 3];

    H264Depacketizer h264;
    if (options & 1) {
        h264.SetParameterSets({kSps, kPps});
    }
    Mpeg4Depacketizer mpeg4;
    if (options & 2) {
        mpeg4.SetConfig(kConfig);
    }
    JpegDepacketizer jpeg;
    Lane lanes[] = {{Codec::kH264, h264, capacity},
                    {Codec::kMpeg4, mpeg4, capacity, mpeg4.Config()},
                    {Codec::kJpeg, jpeg, capacity}};

    size_t offset = 1;
    while (offset + 3 <= size) {
        const uint8_t flags = data[offset];
        const size_t declared = static_cast<size_t>(data[offset + 1]) << 8 | data[offset + 2];
        offset += 3;
        const size_t length = std::min(declared, size - offset);
        const std::span<const uint8_t> payload(data + offset, length);
        offset += length;
        for (Lane& lane : lanes) {
            lane.Add(pool, payload, flags & 1, flags & 2);
        }
    }
    for (Lane& lane : lanes) {
        lane.Finish();  // the source ran out before a marker
    }
    return 0;
}
