#pragma once
// What the next bytes of a camera's server push hold: multipart parts framed by their
// Content-Length, or the windows of data that follow chunk-size lines. Pure: the reader hands in
// the bytes received and not taken yet, gets one event back and takes event.size of them, so the
// framing is tested and fuzzed without a socket and never depends on how the bytes arrived.
#include <cstddef>
#include <cstdint>
#include <span>

namespace streaming {

struct PushEvent {
    enum class Kind {
        kNeedMore,    // need: the bytes wanted in all (more than given); nothing taken
        kPartHeader,  // a part header announcing a body of length bytes; fits: it is delivered
        kPartBody,    // data: bytes of the delivered part's body, at offset within it
        kPartEnd,     // the line after a delivered part: the part of length bytes is whole
        kChunkSize,   // a chunk-size line announcing length; a window of data follows
        kChunk,       // data: the window (at most the capacity); empty when nothing came
        kSkip,        // bytes that belong to nothing delivered
        kBroken,      // a part length that cannot be followed: the stream is out of step
    };
    Kind kind = Kind::kNeedMore;
    size_t size = 0;      // bytes taken from the front of the input
    size_t need = 0;      // kNeedMore
    uint64_t length = 0;  // kPartHeader, kPartEnd, kBroken: the part's; kChunkSize: the chunk's
    size_t offset = 0;    // kPartBody
    bool fits = false;    // kPartHeader
    std::span<const uint8_t> data;  // kPartBody, kChunk: the first size bytes of the input
};

// A part length beyond this is no length at all.
inline constexpr uint64_t kMaxPushPartLength = 0x7FFFFFFF;
// A line that has not ended by then is taken as it is.
inline constexpr size_t kPushLineLimit = 255;
inline constexpr size_t kPushHeaderLimit = 20000;

class PushFramer {
public:
    enum class Phase {
        kPartHeader,  // up to a part header's blank line
        kPartBody,    // the announced bytes of a part
        kPartLine,    // the line after a part's body
        kSizeLine,    // a chunk-size line
        kWindow,      // the data after a chunk-size line, until it pauses or fills the capacity
    };

    // Parts of up to partCapacity bytes are delivered; larger ones are skipped whole. The part
    // boundary lines are not checked: the push start only asks that a boundary exists.
    static PushFramer Multipart(size_t partCapacity, size_t headerLimit = kPushHeaderLimit);
    // The announced chunk size does not bound a window: what arrives after a size line until the
    // data pauses is one window, cut at windowCapacity bytes.
    static PushFramer Chunked(size_t windowCapacity);

    // The next event in bytes, which start where the previous event's size ended.
    PushEvent Next(std::span<const uint8_t> bytes);
    // As Next, once no byte came within a wait: a window ends with what it holds; a delivered
    // part that stopped arriving is dropped, and the rest of it skipped when it comes.
    PushEvent Stopped(std::span<const uint8_t> bytes);

    Phase CurrentPhase() const { return m_phase; }
    // Inside a part that is to be delivered (its body or the line after it).
    bool Delivering() const {
        return m_deliver && (m_phase == Phase::kPartBody || m_phase == Phase::kPartLine);
    }

    bool operator==(const PushFramer&) const = default;

private:
    PushFramer(Phase phase, size_t capacity, size_t headerLimit)
        : m_phase(phase), m_capacity(capacity), m_headerLimit(headerLimit) {}
    PushEvent NextHeader(std::span<const uint8_t> bytes);
    PushEvent NextBody(std::span<const uint8_t> bytes);
    PushEvent NextPartLine(std::span<const uint8_t> bytes);
    PushEvent NextSizeLine(std::span<const uint8_t> bytes);
    PushEvent EndWindow(std::span<const uint8_t> bytes, size_t size);

    Phase m_phase;
    size_t m_capacity;  // of a delivered part, or of a window
    size_t m_headerLimit;
    uint64_t m_length = 0;     // of the current part
    uint64_t m_remaining = 0;  // of its body
    bool m_deliver = false;
};

}  // namespace streaming
