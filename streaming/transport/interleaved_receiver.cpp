#include "streaming/transport/interleaved_receiver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/trace/notepad_trace.h"
#include "streaming/common/header_block.h"
#include "streaming/transport/interleaved_scanner.h"

namespace streaming {
namespace {

constexpr size_t kReplyHeaderLimit = 20000;
constexpr size_t kReplyBodyLimit = 1 << 20;
// A read smaller than this is not worth its system call: the pending bytes move instead.
constexpr size_t kMinRead = 16 * 1024;

void NoteReply(std::span<const uint8_t> unit, InterleavedSplit& split) {
    const std::string_view text(reinterpret_cast<const char*>(unit.data()), unit.size());
    const size_t end = text.find("\r\n\r\n");
    split.replies.push_back(
        ParseReplyHeader(text.substr(0, end == std::string_view::npos ? text.size() : end + 4)));
}

}  // namespace

InterleavedReceiver::Block& InterleavedReceiver::Current() {
    return m_inPrivate ? m_private : m_blocks[m_current]->Bytes();
}

std::span<const uint8_t> InterleavedReceiver::Pending() const {
    const Block& block = m_inPrivate ? m_private : m_blocks[m_current]->Bytes();
    return {block.data() + m_begin, m_end - m_begin};
}

void InterleavedReceiver::Adopt(std::span<const uint8_t> bytes) {
    if (m_blocks.empty() && !m_inPrivate) {
        m_blocks.push_back(rtp::SharedBlock::Make(kBlockBytes));
        m_current = 0;
    }
    MoveTo(m_end - m_begin + bytes.size());
    if (!bytes.empty()) {
        std::memcpy(Current().data() + m_end, bytes.data(), bytes.size());
        m_end += bytes.size();
    }
}

bool InterleavedReceiver::AnyBlockFree() const {
    for (size_t index = 0; index < m_blocks.size(); ++index) {
        if (!Held(index)) {
            return true;
        }
    }
    return false;
}

size_t InterleavedReceiver::BufferBytes() const {
    size_t bytes = m_private.capacity();
    for (const auto& block : m_blocks) {
        bytes += block->Bytes().capacity();
    }
    return bytes;
}

void InterleavedReceiver::MoveTo(size_t want) {
    const size_t pending = m_end - m_begin;
    want = std::max(want, pending);
    Block* from = m_blocks.empty() && !m_inPrivate ? nullptr : &Current();
    // Where the pending bytes go: this block if no packet holds it, another free block, a new
    // block while there may be more, else the private buffer. A block is never made larger: a
    // packet may keep it for long.
    Block* to = nullptr;
    if (want <= kBlockBytes) {
        if (!m_inPrivate && from != nullptr && !Held(m_current)) {
            to = from;
        } else {
            for (size_t index = 0; index < m_blocks.size() && to == nullptr; ++index) {
                if (!Held(index)) {
                    to = &m_blocks[index]->Bytes();
                    m_current = index;
                    m_inPrivate = false;
                }
            }
            if (to == nullptr && m_blocks.size() < kMaxBlocks) {
                m_blocks.push_back(rtp::SharedBlock::Make(kBlockBytes));
                m_current = m_blocks.size() - 1;
                m_inPrivate = false;
                to = &m_blocks.back()->Bytes();
            }
        }
    }
    if (to == nullptr) {
        to = &m_private;
        m_inPrivate = true;
    }
    if (to->size() < want) {
        if (to == from) {
            to->resize(want);  // keeps the pending bytes where they are
        } else {
            to->assign(want, 0);
        }
    }
    if (pending > 0 && !(to == from && m_begin == 0)) {
        std::memmove(to->data(), from->data() + m_begin, pending);
    }
    if (from == &m_private && to != from && m_private.capacity() > kBlockBytes) {
        Block().swap(m_private);  // what a long unit needed is not kept
    }
    m_begin = 0;
    m_end = pending;
}

int InterleavedReceiver::Receive(int fd) {
    const size_t pending = m_end - m_begin;
    const size_t want = std::max(m_needed, pending + kMinRead);
    if (want > kMaxUnit + kMinRead) {
        return -1;
    }
    if (m_blocks.empty() && !m_inPrivate) {
        Adopt({});
    }
    if (pending == 0 && (m_inPrivate || !Held(m_current))) {
        m_begin = m_end = 0;
    }
    // A unit a block holds goes in one, with what room for reading is left beside it.
    const bool blockUnit = std::max(m_needed, pending + 1) <= kBlockBytes;
    const size_t room = blockUnit ? std::min(want, kBlockBytes) : want;  // past the pending bytes
    // A partial unit left in a block no packet holds goes back to its start: the next read
    // then lands on bytes still in the cache, not on the cold rest of the block.
    const bool restart = !m_inPrivate && m_begin != 0 && pending <= kMinRead && !Held(m_current);
    const bool backToBlocks =
        m_inPrivate && blockUnit && (m_blocks.size() < kMaxBlocks || AnyBlockFree());
    const size_t readRoom = std::min(kMinRead, room - pending);
    if (restart || backToBlocks || Current().size() - m_begin < room ||
        Current().size() - m_end < readRoom) {
        MoveTo(std::max(room, kBlockBytes));
    }
    Block& block = Current();
    for (;;) {
        const ssize_t n = ::recv(fd, block.data() + m_end, block.size() - m_end, MSG_DONTWAIT);
        if (n > 0) {
            m_end += static_cast<size_t>(n);
            return 1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

InterleavedSplit InterleavedReceiver::Split(std::span<RTPOverRTSPTransmitter* const> transmitters,
                                            uint64_t receivedMs) {
    InterleavedSplit split;
    bool skipped = false;
    // A transmitter's lock is taken with its first frame and let go when the frames go to
    // another or the split returns, however it does: never two at once.
    struct LetGo {
        InterleavedReceiver& receiver;
        ~LetGo() {
            receiver.m_batch.reset();
            receiver.m_batchOf = nullptr;
        }
    } letGo{*this};
    for (;;) {
        const auto pending = Pending();
        const InterleavedUnit unit = ScanInterleaved(pending, kReplyHeaderLimit, kReplyBodyLimit);
        switch (unit.kind) {
            case InterleavedUnit::Kind::kNeedMore:
                m_needed = unit.size;
                return split;
            case InterleavedUnit::Kind::kFrame: {
                bool claimed = false;
                for (RTPOverRTSPTransmitter* transmitter : transmitters) {
                    if (transmitter == nullptr || !transmitter->Claims(unit.channel)) {
                        continue;
                    }
                    if (m_batchOf != transmitter) {
                        m_batch.reset();
                        m_batch.emplace(*transmitter);
                        m_batchOf = transmitter;
                    }
                    RTPOverRTSPTransmitter::Batch& batch = *m_batch;
                    int fed = 0;
                    if (m_inPrivate) {
                        fed = batch.Feed(unit.channel, unit.packet, receivedMs);
                    } else if (!unit.packet.empty()) {
                        // The block outlives the packet: it is written again only once free.
                        rtp::SharedBlock& block = *m_blocks[m_current];
                        auto bytes = std::span<uint8_t>(
                            block.Bytes().data() + (unit.packet.data() - block.Bytes().data()),
                            unit.packet.size());
                        fed = batch.Feed(unit.channel, rtp::PacketBuffer::Borrowed(block, bytes),
                                         receivedMs);
                    }
                    split.frames += fed > 0 ? 1 : 0;
                    claimed = true;
                    break;
                }
                if (!claimed) {
                    ++split.stray;
                    split.strayChannel = unit.channel;
                }
                break;
            }
            case InterleavedUnit::Kind::kReply:
                NoteReply(pending.first(unit.size), split);
                break;
            case InterleavedUnit::Kind::kSkip:
                if (!skipped) {
                    platform::NotepadTrace("RTP Header Magic number = %d, uiLength = %d\r\n",
                                           pending[0],
                                           pending.size() >= 4 ? pending[2] << 8 | pending[3] : 0);
                    skipped = true;
                }
                break;
            case InterleavedUnit::Kind::kBroken:
                platform::NotepadTrace("RTSP reply between frames too large to skip\r\n");
                split.broken = true;
                return split;
        }
        Consume(unit.size);
    }
}

}  // namespace streaming
