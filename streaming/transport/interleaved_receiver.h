#pragma once
// The receiving side of one connection carrying interleaved media, for a thread that reads many
// connections without waiting on any. Bytes are read into blocks the media's packets then point
// into, so a packet is not copied on its way to the depacketiser: a block is written again only
// once no packet holds it. When every block is held (a stream whose frames never complete), or a
// unit is larger than a block (a long reply), the reader uses a private buffer whose packets are
// copied. Blocks never grow, so what packets can keep is at most kMaxBlocks blocks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "streaming/common/header_block.h"
#include "streaming/transport/rtp_over_rtsp_transmitter.h"

namespace streaming {

// What splitting the bytes received so far left behind.
struct InterleavedSplit {
    size_t frames = 0;    // frames handed to a transmitter
    bool broken = false;  // a reply too large to skip: the stream cannot be kept in step
    // Frames on a channel no transmitter claims, and the last such channel.
    size_t stray = 0;
    uint8_t strayChannel = 0;
    // The headers of the replies between frames, in order, so that each request's answer is
    // known whole (a 401's challenge with it).
    std::vector<HeaderBlock> replies;
};

class InterleavedReceiver {
public:
    static constexpr size_t kBlockBytes = 4 + 0xFFFF;  // the largest frame, '$' header and all
    static constexpr size_t kMaxBlocks = 16;
    // A reply between frames may be this large in all (header and body).
    static constexpr size_t kMaxUnit = CTcpSocket::kMaxPending;

    // Takes over bytes read before this receiver (a reply's reading may have read frames).
    void Adopt(std::span<const uint8_t> bytes);
    // One recv() without waiting, with room for the unit at the front: 1 data, 0 nothing there
    // now, -1 closed, failed, or a unit larger than kMaxUnit.
    int Receive(int fd);
    // Hands every complete frame to the transmitter claiming its channel (others are dropped)
    // and skips replies and stray bytes; reads nothing.
    InterleavedSplit Split(std::span<RTPOverRTSPTransmitter* const> transmitters,
                           uint64_t receivedMs);
    std::span<const uint8_t> Pending() const;
    void Consume(size_t count) { m_begin += std::min(count, m_end - m_begin); }
    // Blocks made so far, the private buffer not counted (for tests).
    size_t Blocks() const { return m_blocks.size(); }
    // Bytes of the blocks and the private buffer (for tests).
    size_t BufferBytes() const;

private:
    using Block = std::vector<uint8_t>;
    Block& Current();
    bool Held(size_t index) const { return m_blocks[index]->Held(); }
    bool AnyBlockFree() const;
    // A buffer with room for want bytes from its start, holding the pending bytes there: a block
    // when want fits one, else the private buffer.
    void MoveTo(size_t want);

    // Counted without locked instructions on the reading thread, whose rounds release the
    // packets (rtp::SharedBlock).
    std::vector<rtp::SharedBlock::Handle> m_blocks;
    Block m_private;
    bool m_inPrivate = false;
    size_t m_current = 0;  // index into m_blocks unless in the private buffer
    size_t m_begin = 0;
    size_t m_end = 0;
    size_t m_needed = 0;  // bytes the unit at the front needs in all
    // The batch of the transmitter the last frame of a split went to: one lock at a time.
    std::optional<RTPOverRTSPTransmitter::Batch> m_batch;
    const RTPOverRTSPTransmitter* m_batchOf = nullptr;
};

}  // namespace streaming
