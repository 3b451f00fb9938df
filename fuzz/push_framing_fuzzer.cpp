// A camera's server push, multipart or chunked, as it may arrive: the framer stays in bounds
// (nothing delivered past the capacity, a part ends only once its whole body was handed on),
// always makes progress, and gives the same events however the bytes are cut into reads.
//
// Input: a mode and capacity byte, a byte for where the data pauses, a byte for how the reads
// are cut, then the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "streaming/http/push_framing.h"

namespace {

using streaming::PushEvent;
using streaming::PushFramer;
using Kind = PushEvent::Kind;

constexpr size_t kHeaderLimit = 512;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Token {
    Kind kind;
    size_t size;
    uint64_t length;
    std::string data;
    bool operator==(const Token&) const = default;
};

// The events of one way of reading the stream, with the pieces of a body (or of skipped bytes)
// merged, and the checks every event must pass.
class Reader {
public:
    Reader(PushFramer framer, size_t capacity) : m_framer(framer), m_capacity(capacity) {}

    // The bytes from m_taken to fed are pending; stopped: no more came within the wait.
    void Read(std::span<const uint8_t> stream, size_t fed, bool stopped) {
        bool stopDue = stopped;
        while (!m_broken) {
            const auto bytes = stream.subspan(m_taken, fed - m_taken);
            bool fromStop = false;
            PushEvent event = m_framer.Next(bytes);
            if (event.kind == Kind::kNeedMore) {
                Check(event.size == 0);
                Check(event.need > bytes.size());
                Check(event.need <=
                      std::max({kHeaderLimit, streaming::kPushLineLimit, m_capacity}) + 1);
                if (!stopDue) {
                    return;
                }
                stopDue = false;
                fromStop = true;
                event = m_framer.Stopped(bytes);
                if (event.kind == Kind::kNeedMore) {
                    return;
                }
            }
            CheckEvent(event, bytes, fromStop);
            m_taken += event.size;
        }
    }

    const std::vector<Token>& Tokens() const { return m_tokens; }
    size_t Taken() const { return m_taken; }

private:
    void CheckEvent(const PushEvent& event, std::span<const uint8_t> bytes, bool fromStop) {
        Check(event.size <= bytes.size());
        // Only a window that ends with nothing in it takes no bytes, and only at a stop.
        Check(event.size > 0 || event.kind == Kind::kBroken ||
              (event.kind == Kind::kChunk && fromStop));
        if (!event.data.empty() || event.kind == Kind::kPartBody || event.kind == Kind::kChunk) {
            Check(event.data.data() == bytes.data() && event.data.size() == event.size);
        }
        Token token{event.kind, event.size, 0, {}};
        switch (event.kind) {
            case Kind::kNeedMore:
                Check(false);
                break;
            case Kind::kPartHeader:
                Check(event.length > 0 && event.length <= streaming::kMaxPushPartLength);
                Check(event.fits == (event.length <= m_capacity));
                m_partLength = event.length;
                m_delivered = 0;
                token.length = event.length;
                break;
            case Kind::kPartBody:
                Check(event.offset == m_delivered);
                Check(event.offset + event.size <= m_partLength && m_partLength <= m_capacity);
                m_delivered += event.size;
                token.data.assign(event.data.begin(), event.data.end());
                break;
            case Kind::kPartEnd:
                Check(event.length == m_partLength && m_delivered == m_partLength);
                token.length = event.length;
                break;
            case Kind::kChunk:
                Check(event.size <= m_capacity);
                token.data.assign(event.data.begin(), event.data.end());
                break;
            case Kind::kChunkSize:
                token.length = event.length;
                break;
            case Kind::kSkip:
                break;
            case Kind::kBroken:
                Check(event.length > streaming::kMaxPushPartLength);
                token.length = event.length;
                m_broken = true;
                break;
        }
        if (!m_tokens.empty() && m_tokens.back().kind == token.kind &&
            (token.kind == Kind::kPartBody || token.kind == Kind::kSkip)) {
            m_tokens.back().size += token.size;
            m_tokens.back().data += token.data;
        } else {
            m_tokens.push_back(std::move(token));
        }
    }

    PushFramer m_framer;
    size_t m_capacity;
    size_t m_taken = 0;
    uint64_t m_partLength = 0;
    uint64_t m_delivered = 0;
    bool m_broken = false;
    std::vector<Token> m_tokens;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const bool chunked = (data[0] & 1) != 0;
    const size_t capacity = 1 + (data[0] >> 1);
    const size_t pauseEvery = data[1] == 0 ? 0 : 1 + data[1] * 3u;
    const size_t longestRead = 1 + (data[2] & 63);
    uint32_t cut = data[2] * 2654435761u + 1;
    const std::span<const uint8_t> stream(data + 3, size - 3);
    const PushFramer framer =
        chunked ? PushFramer::Chunked(capacity) : PushFramer::Multipart(capacity, kHeaderLimit);

    // The data pauses at the same places in both readings; the end is a pause too.
    std::vector<size_t> pauses;
    for (size_t at = pauseEvery; pauseEvery != 0 && at < stream.size(); at += pauseEvery) {
        pauses.push_back(at);
    }
    pauses.push_back(stream.size());

    Reader whole(framer, capacity);
    Reader pieces(framer, capacity);
    size_t fed = 0;
    for (size_t pause : pauses) {
        whole.Read(stream, pause, true);
        while (fed < pause) {
            cut = cut * 1103515245u + 12345u;
            fed = std::min(pause, fed + 1 + (cut >> 16) % longestRead);
            pieces.Read(stream, fed, fed == pause);
        }
    }
    Check(whole.Taken() <= stream.size());
    Check(whole.Tokens() == pieces.Tokens());
    return 0;
}
