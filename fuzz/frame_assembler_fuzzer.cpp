// Camera packets with any headers through the frame assembler, taken as the media object takes
// them: packets arrive one at a time, and whenever the count of ready frames reaches the
// threshold one frame's packets are cut off the queue, then assembled. Checked: the assembly
// ends each frame exactly where the cut did, every write stays in the host's buffer, and a frame
// handed on has the shape its codec promises.
//
// Input: an options byte (bits 0-2 the codec: H.264, H.264 with description sets, MPEG-4 with
// config, JPEG, audio, metadata, video without codec, other without codec; bits 3-4 the buffer
// size; bit 5 a threshold of 3 frames instead of 1), then packets
// [flags][sequence step][timestamp step][length, 2 bytes][payload]. Flags: bit 0 the marker,
// bit 1 the sequence moves by the step (else by 1), bits 2-3 the timestamp: kept, +3000, +step,
// or the step itself. Sequence numbers start just below the wrap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "streaming/media/audio_depacketizer.h"
#include "streaming/media/frame_assembler.h"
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
const std::vector<uint8_t> kConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5};
constexpr size_t kCapacities[4] = {kVideoFrameLimit + 1, 65536, 4096, 300};

enum Codec : uint8_t { kH264, kH264Sets, kMpeg4, kJpeg, kAudio, kMetadata, kVideoNone, kNone };

// Exactly the capacity, so AddressSanitizer sees a write past it; kept across runs.
uint8_t* Buffer(size_t index) {
    static std::unique_ptr<uint8_t[]> buffers[4];
    if (!buffers[index]) {
        buffers[index] = std::make_unique<uint8_t[]>(kCapacities[index]);
    }
    return buffers[index].get();
}

class Run {
public:
    Run(uint8_t options) : m_codec(static_cast<Codec>(options & 7)) {
        const size_t index = (options >> 3) & 3;
        m_capacity = kCapacities[index];
        m_threshold = (options & 0x20) ? 3 : 1;
        Depacketizer* depacketizer = nullptr;
        FrameMedium medium = FrameMedium::kVideo;
        size_t limit = kVideoFrameLimit;
        switch (m_codec) {
            case kH264Sets:
                m_h264.SetParameterSets({kSps, kPps});
                depacketizer = &m_h264;
                break;
            case kH264:
                depacketizer = &m_h264;
                break;
            case kMpeg4:
                m_mpeg4.SetConfig(kConfig);
                depacketizer = &m_mpeg4;
                break;
            case kJpeg:
                depacketizer = &m_jpeg;
                break;
            case kAudio:
                depacketizer = &m_audio;
                medium = FrameMedium::kAudio;
                limit = kAudioFrameLimit;
                break;
            case kMetadata:
                depacketizer = &m_metadata;
                medium = FrameMedium::kMetadata;
                break;
            case kVideoNone:
                break;
            case kNone:
                medium = FrameMedium::kOther;
                break;
        }
        m_bound = depacketizer ? std::min(m_capacity, limit) : 0;
        m_assembler.Reset(medium);
        m_assembler.SetCodec(depacketizer, {Buffer(index), m_capacity}, limit);
    }

    void Arrive(rtp::RtpPacket packet) {
        const int change = m_assembler.OnArrival(MarkOf(packet));
        if (change > 0) {
            m_ready += change;
        } else if (change < 0 && m_ready > 0) {
            --m_ready;
        }
        m_queue.push_back(std::move(packet));
        while (m_ready >= m_threshold) {
            if (m_queue.empty()) {
                m_ready = 0;
                break;
            }
            --m_ready;
            TakeFrame();
        }
    }

    // The input ended: whatever is queued is taken, as a later round would.
    void Drain() {
        while (!m_queue.empty()) {
            TakeFrame();
        }
    }

private:
    struct Taken {
        rtp::RtpPacket packet;
        std::optional<PacketMark> next;
        PacketCut cut;
    };

    void TakeFrame() {
        std::vector<Taken> taken;
        bool framePacketTaken = false;
        while (!m_queue.empty()) {
            rtp::RtpPacket packet = std::move(m_queue.front());
            m_queue.pop_front();
            std::optional<PacketMark> next;
            if (!m_queue.empty()) {
                next = MarkOf(m_queue.front());
            }
            const PacketCut cut = m_assembler.Cut(MarkOf(packet), framePacketTaken, next);
            taken.push_back({std::move(packet), next, cut});
            if (cut == PacketCut::kLast) {
                break;
            }
            framePacketTaken = framePacketTaken || cut == PacketCut::kPart;
        }
        std::optional<AssembledFrame> frame;
        std::optional<uint32_t> lastTimestamp;
        for (size_t i = 0; i < taken.size(); ++i) {
            auto ended = m_assembler.Push(taken[i].packet, taken[i].next);
            // The assembly ends the frame where the cut did, and nowhere before.
            Check(ended.has_value() == (taken[i].cut == PacketCut::kLast));
            Check(!ended || i + 1 == taken.size());
            if (taken[i].cut != PacketCut::kLeftover) {
                lastTimestamp = taken[i].packet.Timestamp();
            }
            if (ended) {
                frame = ended;
            }
        }
        if (!frame) {
            Check(m_assembler.FrameOpen());
            frame = m_assembler.Finish();
        }
        Check(!m_assembler.FrameOpen());
        CheckFrame(*frame, lastTimestamp);
    }

    void CheckFrame(const AssembledFrame& frame, std::optional<uint32_t> lastTimestamp) const {
        Check(frame.timestamp == lastTimestamp.value_or(0));
        const bool codec = m_codec != kVideoNone && m_codec != kNone;
        Check((frame.drop == FrameDrop::kDrained) == !codec);
        Check(frame.length <= m_bound);
        if (!frame.Complete()) {
            return;
        }
        Check(frame.length > 0);
        switch (m_codec) {
            case kH264:
            case kH264Sets:
                Check(frame.length > 64);
                Check(frame.kind == 1 || frame.kind == 2 || frame.kind == 4);
                break;
            case kMpeg4:
                Check(frame.kind == 0 || frame.kind == 1 || frame.kind == 2 || frame.kind == 4);
                break;
            case kJpeg:
                Check(frame.kind == 1 && frame.length > 256);
                break;
            case kAudio:
                Check(frame.kind == 0);
                break;
            case kMetadata:
                Check(frame.kind == 0);
                break;
            case kVideoNone:
            case kNone:
                break;
        }
    }

    Codec m_codec;
    size_t m_capacity = 0;
    size_t m_bound = 0;
    int m_threshold = 1;
    int m_ready = 0;
    H264Depacketizer m_h264;
    Mpeg4Depacketizer m_mpeg4;
    JpegDepacketizer m_jpeg;
    AudioDepacketizer m_audio{0};
    MetadataDepacketizer m_metadata;
    FrameAssembler m_assembler;
    std::deque<rtp::RtpPacket> m_queue;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const auto pool = rtp::PacketPool::Create();
    Run run(data[0]);
    uint16_t sequence = 65530;  // every input that goes on passes the wrap
    uint32_t timestamp = 90000;
    size_t offset = 1;
    while (offset + 5 <= size) {
        const uint8_t flags = data[offset];
        const uint8_t sequenceStep = data[offset + 1];
        const uint8_t timestampStep = data[offset + 2];
        const size_t declared = static_cast<size_t>(data[offset + 3]) << 8 | data[offset + 4];
        offset += 5;
        const size_t length = std::min(declared, size - offset);
        sequence = static_cast<uint16_t>(sequence + ((flags & 2) ? sequenceStep : 1));
        switch ((flags >> 2) & 3) {
            case 0:
                break;
            case 1:
                timestamp += 3000;
                break;
            case 2:
                timestamp += timestampStep;
                break;
            default:
                timestamp = timestampStep;
                break;
        }
        rtp::PacketBuffer buffer = pool->Acquire(length);
        Check(static_cast<bool>(buffer));
        if (length > 0) {
            std::memcpy(buffer.Data(), data + offset, length);
        }
        offset += length;
        rtp::RtpHeader header;
        header.marker = flags & 1;
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        header.payloadLength = length;
        run.Arrive(rtp::RtpPacket(std::move(buffer), header, sequence, 0));
    }
    run.Drain();
    return 0;
}
