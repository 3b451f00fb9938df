// RTP packets as a network delivers them: the header parser must stay within the datagram, and
// the sources, fed a stream of such packets, must hand each source's packets out in increasing
// extended-sequence order. Input: one packet, and also a stream of [length byte][packet].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/rtp/rtp_sources.h"

namespace {

using namespace streaming::rtp;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckHeader(std::span<const uint8_t> packet, const RtpHeader& header) {
    Check(header.payloadOffset >= 12 && header.payloadOffset <= packet.size());
    Check(header.payloadLength <= packet.size() - header.payloadOffset);
}

// Takes one packet of the first source with data, or all of them.
void Take(RtpSources& sources, std::map<uint32_t, uint32_t>* lastTaken, bool all) {
    for (bool more = sources.GotoFirstSourceWithData(); more;
         more = sources.GotoNextSourceWithData()) {
        while (auto packet = sources.GetNextPacket()) {
            volatile uint8_t sink = 0;
            for (uint8_t byte : packet->Payload()) {
                sink = sink + byte;
            }
            if (lastTaken) {
                auto [it, fresh] = lastTaken->try_emplace(packet->Ssrc(), 0);
                Check(fresh || packet->ExtendedSequenceNumber() > it->second);
                it->second = packet->ExtendedSequenceNumber();
            }
            if (!all) {
                return;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> whole(data, size);
    if (auto header = ParseRtpHeader(whole)) {
        CheckHeader(whole, *header);
    }

    static const auto pool = PacketPool::Create();
    // Large enough that no source is ever evicted, so the order check holds; the small one
    // exercises eviction and the queue cap.
    RtpSources roomy(64, 1 << 20);
    RtpSources tight(4, 2);
    roomy.SetClockRate(90000);
    std::map<uint32_t, uint32_t> lastTaken;
    uint64_t nowMs = 0;
    size_t offset = 0;
    for (int count = 1; offset < size; ++count) {
        const size_t declared = data[offset++];
        const size_t length = std::min(declared, size - offset);
        const std::span<const uint8_t> packet(data + offset, length);
        offset += length;
        nowMs += 7;
        auto header = ParseRtpHeader(packet);
        if (!header) {
            continue;
        }
        CheckHeader(packet, *header);
        for (RtpSources* sources : {&roomy, &tight}) {
            PacketBuffer buffer = pool->Acquire(length);
            if (length > 0) {
                std::memcpy(buffer.Data(), packet.data(), length);
            }
            sources->Add(std::move(buffer), *header, nowMs);
        }
        if (count % 4 == 0) {
            Take(roomy, &lastTaken, false);
            Take(tight, nullptr, false);
        }
    }
    std::vector<RtcpReportBlock> blocks;
    roomy.MakeReportBlocks(nowMs, blocks);
    tight.MakeReportBlocks(nowMs, blocks);
    Take(roomy, &lastTaken, true);
    Take(tight, nullptr, true);
    return 0;
}
