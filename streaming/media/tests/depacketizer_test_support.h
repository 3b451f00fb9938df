#pragma once
// Feeding payloads through a depacketiser or a whole media subsession, for the depacketiser
// tests.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "streaming/media/depacketizer.h"
#include "streaming/media/media_subsession.h"
#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/tests/fake_transmitter.h"

namespace streaming::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// An MPEG-4 visual object layer header, and a VOP of a coding type (0 I, 1 P) filled to size.
inline const Bytes kMpeg4Vol = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09,
                                0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0x06, 0x8C};
inline Bytes Vop(uint8_t codingType, size_t size, uint8_t fill) {
    Bytes vop = {0x00, 0x00, 0x01, 0xB6, static_cast<uint8_t>(codingType << 6 | 0x12)};
    vop.resize(5 + size, fill);
    return vop;
}

// One RTP packet of a scripted stream, as it arrives.
struct Arrival {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    Bytes payload;
};

struct Payload {
    Bytes bytes;
    bool marker = false;
};

struct Frame {
    Bytes bytes;
    std::optional<uint32_t> kind;
    bool boundKept = true;  // nothing was written past the frame's bound
};

// The pool's blocks are larger than a packet: the rest of the block is poisoned while the
// depacketiser runs, so AddressSanitizer sees a read past the payload.
class PoisonedTail {
public:
    PoisonedTail(const uint8_t* end, size_t length) : m_end(end), m_length(length) {
        ASAN_POISON_MEMORY_REGION(m_end, m_length);
    }
    ~PoisonedTail() { ASAN_UNPOISON_MEMORY_REGION(m_end, m_length); }
    PoisonedTail(const PoisonedTail&) = delete;
    PoisonedTail& operator=(const PoisonedTail&) = delete;

private:
    const uint8_t* m_end;
    size_t m_length;
};

// Runs one frame's payloads through a depacketiser: the frame bytes and kind. The frame goes to
// a copy of buffer's size followed by a guard region, checked afterwards.
template <typename D>
struct Feeder {
    static constexpr size_t kGuardBytes = 256;
    static constexpr uint8_t kGuardFill = 0xA5;

    std::shared_ptr<rtp::PacketPool> pool = rtp::PacketPool::Create();
    D depacketizer;
    Bytes buffer = Bytes(1 << 16);

    Frame Feed(const std::vector<Payload>& payloads) {
        Bytes target(buffer.size() + kGuardBytes, kGuardFill);
        FrameWriter frame(target.data(), buffer.size(), kVideoFrameLimit);
        depacketizer.BeginFrame();
        for (const Payload& payload : payloads) {
            rtp::PacketBuffer data = pool->Acquire(12 + payload.bytes.size());
            std::copy(payload.bytes.begin(), payload.bytes.end(), data.Data() + 12);
            const uint8_t* end = data.Data() + 12 + payload.bytes.size();
            const size_t tail = data.Capacity() - 12 - payload.bytes.size();
            rtp::RtpHeader header;
            header.marker = payload.marker;
            header.payloadOffset = 12;
            header.payloadLength = payload.bytes.size();
            rtp::RtpPacket packet(std::move(data), header, 0, 0);
            PoisonedTail poisoned(end, tail);
            depacketizer.AddPacket(packet, frame);
        }
        auto kind = depacketizer.FinishFrame(frame);
        const bool boundKept = std::all_of(target.begin() + static_cast<ptrdiff_t>(frame.Bound()),
                                           target.end(), [](uint8_t b) { return b == kGuardFill; });
        return {Bytes(frame.Data(), frame.Data() + frame.Length()), kind, boundKept};
    }
    // The payloads as one frame, the marker on the last.
    Frame Feed(const std::vector<Bytes>& payloads) {
        std::vector<Payload> marked;
        for (const Bytes& bytes : payloads) {
            marked.push_back({bytes, false});
        }
        if (!marked.empty()) {
            marked.back().marker = true;
        }
        return Feed(marked);
    }
};

// One described video medium over an interleaved fake link, its frames copied as delivered.
struct VideoMedium {
    struct Delivered {
        uint32_t fourcc;
        uint32_t timestamp;
        uint32_t kind;
        Bytes bytes;
    };
    std::mutex mutex;
    std::vector<Delivered> delivered;
    Bytes video = Bytes(1 << 20);
    std::shared_ptr<rtp::FakeLink> link = std::make_shared<rtp::FakeLink>();
    std::unique_ptr<CMediaSubSession> medium;
    uint16_t sequence = 1;

    explicit VideoMedium(SdpMedium sdp) {
        medium = std::make_unique<CMediaSubSession>(std::move(sdp));
        MediaContext context;
        context.mode = TRANSPORT_INTERLEAVED;
        context.video = {video.data(), video.size()};
        context.callback.user = this;
        context.callback.fn1 = &VideoMedium::OnFrame;
        context.rtpParams.pollWaitCapMs = 20;
        medium->StartRtp(context, std::make_unique<rtp::FakeTransmitter>(link));
    }
    ~VideoMedium() { medium->StopRtp(); }

    static void OnFrame(void* user, StreamFrameInfo* info, StreamFrameArgs*) {
        auto* self = static_cast<VideoMedium*>(user);
        std::lock_guard lock(self->mutex);
        self->delivered.push_back({info->word[0], info->word[1], info->word[3],
                                   Bytes(self->video.data(), self->video.data() + info->word[2])});
    }
    void Send(const Bytes& payload, uint32_t timestamp, bool marker, uint8_t payloadType) {
        Bytes packet(12 + payload.size());
        rtp::WriteRtpHeader(packet.data(), payloadType, marker, sequence++, timestamp, 0x5EED);
        std::copy(payload.begin(), payload.end(), packet.begin() + 12);
        link->Inject(packet, false);
    }
    bool WaitFor(size_t count) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (delivered.size() >= count) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

}  // namespace streaming::test
