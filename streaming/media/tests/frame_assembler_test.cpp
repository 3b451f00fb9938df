// Packets in, frames out: each case queues all its packets, then assembles them in the order
// given, each with the packet after it as what is queued next.
#include "streaming/media/frame_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "streaming/media/audio_depacketizer.h"
#include "streaming/media/h264_depacketizer.h"
#include "streaming/media/mpeg4_depacketizer.h"
#include "streaming/rtp/packet_pool.h"

namespace streaming {
namespace {

using Bytes = std::vector<uint8_t>;

struct In {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    Bytes payload;
    // What was queued after the packet when it was taken, when not the packet after it here: the
    // one so numbered (the ones between came later).
    std::optional<uint16_t> queuedNext = std::nullopt;
};

struct Out {
    FrameDrop drop;
    uint32_t timestamp;
    Bytes bytes;  // complete frames only
    uint32_t kind = 0;
    bool operator==(const Out&) const = default;
};

void PrintTo(const Out& out, std::ostream* os) {
    *os << "{drop " << static_cast<int>(out.drop) << ", ts " << out.timestamp << ", "
        << out.bytes.size() << " bytes, kind " << out.kind << "}";
}

enum class Codec { kMpeg4, kH264, kAudio, kMetadata, kNone };

// MPEG-4 Visual passes payloads through unchanged and keys frames by their VOP header.
Bytes IVop(uint8_t tag) {
    return {0x00, 0x00, 0x01, 0xB6, 0x00, tag};
}
Bytes PVop(uint8_t tag) {
    return {0x00, 0x00, 0x01, 0xB6, 0x40, tag};
}
Bytes Data(uint8_t tag, size_t size = 3) {
    return Bytes(size, tag);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

constexpr uint32_t kAudioKind = 8000u << 16;

struct Case {
    std::string name;
    Codec codec;
    std::vector<In> packets;
    std::vector<Out> frames;
    size_t capacity = 1 << 16;
};

std::vector<Out> Assemble(const Case& c) {
    static const auto pool = rtp::PacketPool::Create();
    Mpeg4Depacketizer mpeg4;
    H264Depacketizer h264;
    h264.SetParameterSets({{0x67, 0x42, 0xC0, 0x15, 0xDA, 0x05}, {0x68, 0xCE, 0x3C, 0x80}});
    AudioDepacketizer audio(kAudioKind);
    MetadataDepacketizer metadata;
    Depacketizer* depacketizer = nullptr;
    FrameMedium medium = FrameMedium::kAudio;
    size_t limit = kVideoFrameLimit;
    switch (c.codec) {
        case Codec::kMpeg4:
            depacketizer = &mpeg4;
            medium = FrameMedium::kVideo;
            break;
        case Codec::kH264:
            depacketizer = &h264;
            medium = FrameMedium::kVideo;
            break;
        case Codec::kAudio:
            depacketizer = &audio;
            limit = kAudioFrameLimit;
            break;
        case Codec::kMetadata:
            depacketizer = &metadata;
            medium = FrameMedium::kMetadata;
            break;
        case Codec::kNone:
            break;
    }
    auto buffer = std::make_unique<uint8_t[]>(c.capacity);  // exact size: ASan sees overruns
    FrameAssembler assembler;
    assembler.Reset(medium);
    assembler.SetCodec(depacketizer, {buffer.get(), c.capacity}, limit);

    std::vector<rtp::RtpPacket> packets;
    for (const In& in : c.packets) {
        rtp::PacketBuffer data = pool->Acquire(in.payload.size());
        if (!in.payload.empty()) {
            std::memcpy(data.Data(), in.payload.data(), in.payload.size());
        }
        rtp::RtpHeader header;
        header.marker = in.marker;
        header.sequenceNumber = in.sequence;
        header.timestamp = in.timestamp;
        header.payloadLength = in.payload.size();
        packets.emplace_back(std::move(data), header, in.sequence, 0);
        assembler.OnArrival(MarkOf(packets.back()));
    }
    std::vector<Out> frames;
    auto record = [&](const AssembledFrame& frame) {
        Out out{frame.drop, frame.timestamp, {}, frame.kind};
        if (frame.Complete()) {
            out.bytes.assign(buffer.get(), buffer.get() + frame.length);
        }
        frames.push_back(out);
    };
    bool framePacketTaken = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        std::optional<PacketMark> next;
        if (i + 1 < packets.size()) {
            next = MarkOf(packets[i + 1]);
        }
        if (c.packets[i].queuedNext) {
            for (const rtp::RtpPacket& queued : packets) {
                if (queued.SequenceNumber() == *c.packets[i].queuedNext) {
                    next = MarkOf(queued);
                }
            }
        }
        const PacketCut cut = assembler.Cut(MarkOf(packets[i]), framePacketTaken, next);
        const auto frame = assembler.Push(packets[i], next);
        EXPECT_EQ(frame.has_value(), cut == PacketCut::kLast)
            << "packet " << i << ": the cut and the assembly disagree on where the frame ends";
        framePacketTaken = framePacketTaken || cut != PacketCut::kLeftover;
        if (frame) {
            record(*frame);
            framePacketTaken = false;
        }
    }
    if (assembler.FrameOpen()) {
        record(assembler.Finish());
    }
    return frames;
}

TEST(FrameAssembler, PacketsToFrames) {
    using enum FrameDrop;
    const std::vector<Case> cases = {
        {"in order",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)},
          {2, 1000, false, Data(2)},
          {3, 1000, true, Data(3)},
          {4, 4000, true, PVop(4)}},
         {{kNone, 1000, Cat({IVop(1), Data(2), Data(3)}), 1}, {kNone, 4000, PVop(4), 2}}},
        // Sorting is the session's work: out of order here is a loss until the next key frame.
        {"reordered",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)},
          {3, 1000, false, Data(3)},
          {2, 1000, true, Data(2)},
          {4, 4000, true, PVop(4)},
          {5, 7000, true, IVop(5)}},
         {{kLoss, 1000, {}}, {kLoss, 4000, {}}, {kNone, 7000, IVop(5), 1}}},
        {"lost packet mid-frame",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)},
          {3, 1000, true, Data(3)},
          {4, 4000, true, PVop(4)},
          {5, 7000, true, IVop(5)}},
         {{kLoss, 1000, {}}, {kRefused, 4000, {}}, {kNone, 7000, IVop(5), 1}}},
        {"marker missing, nothing queued after",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)}, {2, 1000, false, Data(2)}},
         {{kNone, 1000, Cat({IVop(1), Data(2)}), 1}}},
        {"timestamp change without marker",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)}, {2, 1000, false, Data(2)}, {3, 4000, true, PVop(3)}},
         {{kNone, 1000, Cat({IVop(1), Data(2)}), 1}, {kNone, 4000, PVop(3), 2}}},
        // The gap is the first frame's lost end, charged to it once: the P frame after it
        // waits for a key frame, it is not itself a loss.
        {"timestamp change without marker before a gap",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)}, {2, 1000, false, Data(2)}, {4, 4000, true, PVop(4)}},
         {{kLoss, 1000, {}}, {kRefused, 4000, {}}}},
        {"many frames on one timestamp end at their markers",
         Codec::kMpeg4,
         {{1, 0, true, IVop(1)}, {2, 0, true, PVop(2)}, {3, 0, true, PVop(3)}},
         {{kNone, 0, IVop(1), 1}, {kNone, 0, PVop(2), 2}, {kNone, 0, PVop(3), 2}}},
        {"video payload over the frame limit",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)},
          {2, 1000, true, Data(2, 12)},
          {3, 4000, true, PVop(3)},
          {4, 7000, true, IVop(4)}},
         {{kOverLimit, 1000, {}}, {kRefused, 4000, {}}, {kNone, 7000, IVop(4), 1}},
         16},
        {"empty video payload",
         Codec::kMpeg4,
         {{1, 1000, false, IVop(1)}, {2, 1000, false, {}}, {3, 1000, true, Data(3)}},
         {{kNone, 1000, Cat({IVop(1), Data(3)}), 1}}},
        {"wrap of the sequence number",
         Codec::kMpeg4,
         {{65534, 1000, false, IVop(1)},
          {65535, 1000, false, Data(2)},
          {0, 1000, false, Data(3)},
          {1, 1000, true, Data(4)},
          {2, 4000, true, PVop(5)}},
         {{kNone, 1000, Cat({IVop(1), Data(2), Data(3), Data(4)}), 1}, {kNone, 4000, PVop(5), 2}}},
        {"wrap with the packet numbered 0 lost",
         Codec::kMpeg4,
         {{65535, 1000, false, IVop(1)}, {1, 1000, true, Data(2)}},
         {{kLoss, 1000, {}}}},
        // Neither a packet numbered 0 nor the one after it counts as a gap.
        {"packets numbered 0 and after pass the sequence check",
         Codec::kMpeg4,
         {{65530, 1000, true, IVop(1)}, {0, 4000, true, PVop(2)}, {5, 7000, true, PVop(3)}},
         {{kNone, 1000, IVop(1), 1}, {kNone, 4000, PVop(2), 2}, {kNone, 7000, PVop(3), 2}}},
        {"audio: a frame per packet, an empty one dropped",
         Codec::kAudio,
         {{7, 0, false, Data(1, 160)}, {8, 160, false, {}}, {10, 480, true, Data(3, 160)}},
         {{kNone, 0, Data(1, 160), kAudioKind},
          {kEmpty, 160, {}},
          {kNone, 480, Data(3, 160), kAudioKind}}},
        {"audio payload over the buffer",
         Codec::kAudio,
         {{1, 0, false, Data(1, 101)}, {2, 160, false, Data(2, 100)}},
         {{kOverLimit, 0, {}}, {kNone, 160, Data(2, 100), kAudioKind}},
         100},
        {"metadata up to the marker, not sequence-checked",
         Codec::kMetadata,
         {{1, 10, false, Data('a', 2)}, {3, 20, true, Data('b', 2)}, {4, 30, true, {}}},
         {{kNone, 20, Cat({Data('a', 2), Data('b', 2)}), 0}, {kEmpty, 30, {}}}},
        {"metadata over the frame limit, the next delivered",
         Codec::kMetadata,
         {{1, 10, false, Data('a', 60)},
          {2, 10, true, Data('b', 60)},
          {3, 20, true, Data('c', 60)}},
         {{kOverLimit, 10, {}}, {kNone, 20, Data('c', 60), 0}},
         100},
        {"no codec: consumed, nothing built",
         Codec::kNone,
         {{1, 0, false, Data(1)}, {2, 160, false, Data(2)}},
         {{kDrained, 0, {}}, {kDrained, 160, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Assemble(c), c.frames);
    }
}

}  // namespace
}  // namespace streaming

namespace streaming {
namespace {

// H.264 pictures of three slices, each slice in three FU-A fragments; only the first slice's
// header says it starts the picture (first_mb_in_slice 0).
constexpr uint8_t kFuA = 0x7C;
Bytes Fragment(uint8_t type, bool start, bool end, uint8_t slice, uint8_t fill) {
    Bytes payload(120, fill);
    payload[0] = kFuA;
    payload[1] = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type);
    if (start) {
        payload[2] = slice == 0 ? 0x88 : 0x5A;  // ue(v) 0, or 1 and on
    }
    return payload;
}

// The packets of one picture from sequence on: three slices of IDR (type 5) or P (type 1).
std::vector<In> Picture(uint16_t sequence, uint32_t timestamp, uint8_t type) {
    std::vector<In> packets;
    for (uint8_t slice = 0; slice < 3; ++slice) {
        for (int part = 0; part < 3; ++part) {
            const bool last = slice == 2 && part == 2;
            packets.push_back({sequence++, timestamp, last,
                               Fragment(type, part == 0, part == 2, slice,
                                        static_cast<uint8_t>(timestamp / 100 + slice * 3 + part))});
        }
    }
    return packets;
}

// A loss, or packets late enough that the frame went without them, never hands on a frame that
// differs from the one sent: the frame and every one that depends on it wait for a key frame that
// begins whole. Each case gives the packets in the order the session hands them over.
TEST(FrameAssembler, NoFrameWithAPacketMissingIsHandedOnWhole) {
    constexpr uint8_t kIdr = 5, kP = 1;
    // P at 100..108, key frame K at 109..117 (slices 109-111, 112-114, 115-117), P at
    // 118..126, key frame K2 at 127..135, P at 136..144.
    std::vector<In> sent = Picture(100, 1000, kP);
    for (const auto& [timestamp, type] : {std::pair{2000u, kIdr}, std::pair{3000u, kP},
                                          std::pair{4000u, kIdr}, std::pair{5000u, kP}}) {
        const auto picture =
            Picture(static_cast<uint16_t>(sent.back().sequence + 1), timestamp, type);
        sent.insert(sent.end(), picture.begin(), picture.end());
    }
    auto without = [&](std::initializer_list<uint16_t> lost) {
        std::vector<In> packets;
        for (const In& in : sent) {
            if (std::find(lost.begin(), lost.end(), in.sequence) == lost.end()) {
                packets.push_back(in);
            }
        }
        return packets;
    };
    // The packets from first to last came after the frame went: taken after the one numbered
    // after, with what was queued behind that one when it was taken.
    auto late = [&](std::vector<In> packets, uint16_t first, uint16_t last, uint16_t after,
                    uint16_t queuedNext) {
        std::vector<In> moved;
        std::erase_if(packets, [&](const In& in) {
            if (in.sequence >= first && in.sequence <= last) {
                moved.push_back(in);
                return true;
            }
            return false;
        });
        auto at = std::find_if(packets.begin(), packets.end(),
                               [&](const In& in) { return in.sequence == after; });
        at->queuedNext = queuedNext;
        packets.insert(at + 1, moved.begin(), moved.end());
        return packets;
    };
    // Sent whole, each frame as the host must get it.
    std::map<uint32_t, Out> reference;
    for (const Out& out : Assemble({"whole", Codec::kH264, sent, {}})) {
        ASSERT_TRUE(out.drop == FrameDrop::kNone);
        reference[out.timestamp] = out;
    }
    ASSERT_EQ(reference.size(), 5u);
    ASSERT_EQ(reference[2000].kind, 1u);

    struct GapCase {
        const char* name;
        std::vector<In> packets;
        std::vector<uint32_t> delivered;
    };
    const std::vector<GapCase> cases = {
        {"the key frame's middle slice lost", without({112, 113, 114}), {1000, 4000, 5000}},
        {"the key frame's last packet, with the marker, lost", without({117}), {1000, 4000, 5000}},
        {"the key frame's first packet lost", without({109}), {1000, 4000, 5000}},
        {"the first packet of the frame after the key frame lost",
         without({118}),
         {1000, 2000, 4000, 5000}},
        {"the last packet before a key frame lost: the key frame begins whole",
         without({126}),
         {1000, 2000, 4000, 5000}},
        {"the end of the frame before a key frame and the key frame's first slice lost",
         without({126, 127, 128, 129}),
         {1000, 2000}},
        {"the key frame's first slice came after the frame went",
         late(without({}), 109, 111, 117, 118),
         {1000, 4000, 5000}},
        {"the key frame's later slices came after the frame went",
         late(without({}), 112, 117, 111, 118),
         {1000, 4000, 5000}},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> delivered;
        for (const Out& out : Assemble({c.name, Codec::kH264, c.packets, {}})) {
            if (out.drop != FrameDrop::kNone) {
                continue;
            }
            delivered.push_back(out.timestamp);
            ASSERT_TRUE(reference.contains(out.timestamp));
            EXPECT_EQ(out, reference[out.timestamp]) << "differs from what was sent";
        }
        EXPECT_EQ(delivered, c.delivered);
    }
}

}  // namespace
}  // namespace streaming
