/*
 * Holds the bytes, play cursor and notification list behind both playback backends, all guarded by
 * one mutex. Write and Fill wrap at the end of the buffer; Take copies bytes out from the cursor,
 * advances it and notes each position it crossed, and SetPlaying notes the stop positions. The
 * events are set only after the mutex is released, from a shared_ptr copy taken under it.
 */
#include <algorithm>
#include <cstring>

#include "platform/audio/playback.h"

namespace platform::audio {

bool IsPlayableFormat(const PcmFormat& format) {
    return (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
           format.sampleRate >= kMinSampleRate && format.sampleRate <= kMaxSampleRate;
}

bool LoopMemory::SetNotifications(std::shared_ptr<EventSet> events,
                                  std::vector<NotifyPosition> positions) {
    std::lock_guard lock(m_mutex);
    if (m_playing) {
        return false;
    }
    // Every position is checked before anything is stored, so a rejected list leaves the old
    // events and positions in place; an empty list passes even with null events and clears them.
    for (const auto& position : positions) {
        if (position.offset != NotifyPosition::kOffsetStop && position.offset >= m_data.size()) {
            return false;
        }
        if (events == nullptr || position.event >= events->Count()) {
            return false;
        }
    }
    m_events = std::move(events);
    m_positions = std::move(positions);
    return true;
}

bool LoopMemory::Write(uint32_t offset, std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    if (offset >= m_data.size() || bytes.size() > m_data.size()) {
        return false;
    }
    // Writes of up to the whole buffer are allowed: with size 100, offset 90 and 25 bytes, 10 go
    // to 90..99 and the other 15 to 0..14; with no wrap the second copy is of zero bytes.
    const size_t first = std::min(bytes.size(), m_data.size() - offset);
    std::memcpy(m_data.data() + offset, bytes.data(), first);
    std::memcpy(m_data.data(), bytes.data() + first, bytes.size() - first);
    return true;
}

bool LoopMemory::Fill(uint32_t offset, uint32_t length, uint8_t value) {
    std::lock_guard lock(m_mutex);
    if (offset >= m_data.size() || length > m_data.size()) {
        return false;
    }
    const size_t first = std::min<size_t>(length, m_data.size() - offset);
    std::memset(m_data.data() + offset, value, first);
    std::memset(m_data.data(), value, length - first);
    return true;
}

void LoopMemory::SetPlaying(bool playing) {
    std::shared_ptr<EventSet> events;
    std::vector<size_t> stopEvents;
    {
        std::lock_guard lock(m_mutex);
        // Only a playing-to-stopped change signals the kOffsetStop positions, so a second Stop
        // signals nothing; starting again keeps the cursor where it was.
        const bool stopping = m_playing && !playing;
        m_playing = playing;
        if (!stopping || m_events == nullptr) {
            return;
        }
        events = m_events;
        for (const auto& position : m_positions) {
            if (position.offset == NotifyPosition::kOffsetStop) {
                stopEvents.push_back(position.event);
            }
        }
    }
    for (size_t event : stopEvents) {
        events->Set(event);
    }
}

bool LoopMemory::Playing() const {
    std::lock_guard lock(m_mutex);
    return m_playing;
}

uint32_t LoopMemory::Cursor() const {
    std::lock_guard lock(m_mutex);
    return static_cast<uint32_t>(m_cursor);
}

uint64_t LoopMemory::PlayedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_taken;
}

size_t LoopMemory::Take(std::span<uint8_t> out) {
    std::vector<size_t> passed;
    std::shared_ptr<EventSet> events;
    {
        std::lock_guard lock(m_mutex);
        if (!m_playing || m_data.empty()) {
            return 0;
        }
        const size_t size = m_data.size();
        for (const auto& position : m_positions) {
            if (position.offset == NotifyPosition::kOffsetStop) {
                continue;
            }
            // Forward distance from the cursor; a position at the cursor itself (ahead 0) counts
            // because its byte is taken. Size 100, cursor 95, offset 2, 10 bytes: ahead is 7 < 10,
            // so it is signalled, and only once even if out spans the loop more than once.
            const size_t ahead = (position.offset + size - m_cursor) % size;
            if (ahead < out.size()) {
                passed.push_back(position.event);
            }
        }
        size_t done = 0;
        while (done < out.size()) {
            const size_t piece = std::min(out.size() - done, size - m_cursor);
            std::memcpy(out.data() + done, m_data.data() + m_cursor, piece);
            done += piece;
            m_cursor = (m_cursor + piece) % size;
        }
        m_taken += out.size();
        events = m_events;
    }
    if (events) {
        for (size_t event : passed) {
            events->Set(event);
        }
    }
    return out.size();
}

}  // namespace platform::audio
