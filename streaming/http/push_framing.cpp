#include "streaming/http/push_framing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "streaming/common/message_framing.h"
#include "streaming/http/http_parse.h"

namespace streaming {
namespace {

std::string_view Text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

PushEvent NeedMore(std::span<const uint8_t> bytes) {
    PushEvent event;
    event.need = bytes.size() + 1;
    return event;
}

PushEvent Skip(size_t size) {
    PushEvent event;
    event.kind = PushEvent::Kind::kSkip;
    event.size = size;
    return event;
}

// The size of the line at the front of bytes: through its first line feed (a bare one too, so a
// stream with LF-only line breaks stays in step), or the limit when none comes before it.
std::optional<size_t> LineSize(std::span<const uint8_t> bytes) {
    const size_t scan = std::min(bytes.size(), kPushLineLimit);
    if (const void* lf = std::memchr(bytes.data(), '\n', scan)) {
        return static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes.data()) + 1;
    }
    if (bytes.size() >= kPushLineLimit) {
        return kPushLineLimit;
    }
    return std::nullopt;
}

}  // namespace

PushFramer PushFramer::Multipart(size_t partCapacity, size_t headerLimit) {
    return PushFramer(Phase::kPartHeader, partCapacity, std::max<size_t>(headerLimit, 1));
}

PushFramer PushFramer::Chunked(size_t windowCapacity) {
    return PushFramer(Phase::kSizeLine, std::max<size_t>(windowCapacity, 1), 0);
}

PushEvent PushFramer::Next(std::span<const uint8_t> bytes) {
    switch (m_phase) {
        case Phase::kPartHeader:
            return NextHeader(bytes);
        case Phase::kPartBody:
            return NextBody(bytes);
        case Phase::kPartLine:
            return NextPartLine(bytes);
        case Phase::kSizeLine:
            return NextSizeLine(bytes);
        case Phase::kWindow:
            if (bytes.size() >= m_capacity) {
                return EndWindow(bytes, m_capacity);
            }
            return NeedMore(bytes);
    }
    return NeedMore(bytes);
}

PushEvent PushFramer::Stopped(std::span<const uint8_t> bytes) {
    if (m_phase == Phase::kWindow) {
        return EndWindow(bytes, std::min(bytes.size(), m_capacity));
    }
    // Its bytes so far have already been handed on, so only the notice is withheld; the rest is
    // still read, so the part after it is found where it starts.
    m_deliver = false;
    return Next(bytes);
}

PushEvent PushFramer::NextHeader(std::span<const uint8_t> bytes) {
    // The length is taken by the part rule below, so the frame's own is not bounded here.
    const MessageFrame frame =
        FrameMessage(bytes, m_headerLimit, std::numeric_limits<size_t>::max());
    switch (frame.status) {
        case MessageFrame::Status::kNeedMore:
            return NeedMore(bytes);
        case MessageFrame::Status::kTooLong:
            // No blank line within the limit: no header, and nothing to deliver.
            return Skip(m_headerLimit);
        case MessageFrame::Status::kComplete:
            break;
    }
    const auto length = PartContentLength(Text(bytes.first(frame.headerSize)));
    if (!length || *length == 0) {
        return Skip(frame.headerSize);
    }
    PushEvent event;
    event.length = *length;
    if (*length > kMaxPushPartLength) {
        event.kind = PushEvent::Kind::kBroken;
        return event;
    }
    m_phase = Phase::kPartBody;
    m_length = m_remaining = *length;
    m_deliver = *length <= m_capacity;
    event.kind = PushEvent::Kind::kPartHeader;
    event.size = frame.headerSize;
    event.fits = m_deliver;
    return event;
}

PushEvent PushFramer::NextBody(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return NeedMore(bytes);
    }
    const size_t size = static_cast<size_t>(std::min<uint64_t>(bytes.size(), m_remaining));
    const size_t offset = static_cast<size_t>(m_length - m_remaining);
    m_remaining -= size;
    if (m_remaining == 0) {
        m_phase = Phase::kPartLine;
    }
    if (!m_deliver) {
        return Skip(size);
    }
    PushEvent event;
    event.kind = PushEvent::Kind::kPartBody;
    event.size = size;
    event.offset = offset;
    event.data = bytes.first(size);
    return event;
}

PushEvent PushFramer::NextPartLine(std::span<const uint8_t> bytes) {
    const auto size = LineSize(bytes);
    if (!size) {
        return NeedMore(bytes);
    }
    m_phase = Phase::kPartHeader;
    if (!m_deliver) {
        return Skip(*size);
    }
    m_deliver = false;
    PushEvent event;
    event.kind = PushEvent::Kind::kPartEnd;
    event.size = *size;
    event.length = m_length;
    return event;
}

PushEvent PushFramer::NextSizeLine(std::span<const uint8_t> bytes) {
    const auto size = LineSize(bytes);
    if (!size) {
        return NeedMore(bytes);
    }
    const auto chunk = ParseChunkSize(Text(bytes.first(*size)));
    if (!chunk) {
        return Skip(*size);
    }
    m_phase = Phase::kWindow;
    PushEvent event;
    event.kind = PushEvent::Kind::kChunkSize;
    event.size = *size;
    event.length = *chunk;
    return event;
}

PushEvent PushFramer::EndWindow(std::span<const uint8_t> bytes, size_t size) {
    m_phase = Phase::kSizeLine;
    PushEvent event;
    event.kind = PushEvent::Kind::kChunk;
    event.size = size;
    event.data = bytes.first(size);
    return event;
}

}  // namespace streaming
