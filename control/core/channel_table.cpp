/*
 * Keeps the owner's copy of a camera's state: its own status block, filled from each connect or
 * reconnect block, plus a record of figures and inputs per channel. Apply takes a notice code and
 * its value, an address whose type depends on the code, and routes it to ApplyStatus, ApplyInput
 * or SetFigure. Each of these returns whether anything changed. Figures serves readers, while
 * SizeTo and Reset resize or zero the table.
 */
#include "control/core/channel_table.h"

#include "control/core/camera_link.h"

namespace control {

// Each field is loaded on its own, so the snapshot as a whole may mix moments when writers run
// concurrently.
ChannelFigures ChannelRecord::Figures() const {
    return {up.load(),     pictureSize.load(),   framesPerSecond.load(), bitsPerSecond.load(),
            fourcc.load(), recordedMedia.load(), recordPlan.load(),      motion.load(),
            sensor.load(), relay.load()};
}

void ChannelRecord::Clear() {
    // Pointers to members let one loop zero every atomic field of the record.
    for (auto field :
         {&ChannelRecord::up, &ChannelRecord::pictureSize, &ChannelRecord::framesPerSecond,
          &ChannelRecord::bitsPerSecond, &ChannelRecord::fourcc, &ChannelRecord::recordedMedia,
          &ChannelRecord::recordPlan, &ChannelRecord::motion, &ChannelRecord::sensor,
          &ChannelRecord::relay}) {
        (this->*field).store(0);
    }
}

ChannelFigures ChannelTable::Figures(uint32_t channel) const {
    // A channel at or past the current count reads as all zeros.
    if (channel >= m_count.load() || channel >= kMaxCameraChannels) {
        return {};
    }
    return m_records[channel].Figures();
}

ChannelRecord* ChannelTable::Record(uint32_t channel) {
    // The record comes back whatever the current count is; null only past the slot limit.
    return channel < kMaxCameraChannels ? &m_records[channel] : nullptr;
}

void ChannelTable::SizeTo(uint32_t count) {
    // The count is clamped to the slot limit: SizeTo(5) keeps 3, and SizeTo(1) clears records 1
    // and 2.
    const uint32_t kept = count < kMaxCameraChannels ? count : kMaxCameraChannels;
    // Records beyond the count start from zero when the count grows again.
    for (uint32_t i = kept; i < kMaxCameraChannels; ++i) {
        m_records[i].Clear();
    }
    m_count = kept;
    m_active = m_status.active.load();
}

void ChannelTable::Reset() {
    // Writes through m_status.audio and m_status.connected, so both pointers must be set before
    // any Reset.
    m_status.active = 0;
    m_status.channelCount = 0;
    for (size_t i = 0; i < kMaxCameraChannels; ++i) {
        m_status.audio[i] = 0;
        m_status.connected[i] = 0;
        m_records[i].Clear();
    }
    m_active = 0;
    m_count = 0;
    m_sensorKnown = 0;
    m_sensorState = 0;
    m_relayKnown = 0;
    m_relayState = 0;
}

bool ChannelTable::ApplyStatus(const CameraStatusBlock& status) {
    const CameraStatusBlock* block = &status;
    // Values are copied rather than pointers, since the block's bytes belong to the connection; a
    // count above the limit is clamped.
    const uint32_t count =
        block->channelCount < kMaxCameraChannels ? block->channelCount : kMaxCameraChannels;
    const uint32_t active = block->active.load();
    for (uint32_t i = 0; i < kMaxCameraChannels; ++i) {
        const bool held = i < count;
        // A channel past the count, or a block with a null array, reads as 0.
        m_status.audio[i] = held && block->audio != nullptr ? block->audio[i].load() : 0;
        m_status.connected[i] =
            held && block->connected != nullptr ? block->connected[i].load() : 0;
    }
    m_status.channelCount = count;
    m_status.active = active;
    for (uint32_t i = count; i < kMaxCameraChannels; ++i) {
        m_records[i].Clear();
    }
    m_count = count;
    m_active = active;
    for (uint32_t i = 0; i < count; ++i) {
        // Up means the camera is active and either byte is set. For example, with count 2, active
        // 1, audio {0,1} and connected {1,0}, both records are up and record 2 is cleared.
        const bool up =
            active != 0 && (m_status.audio[i].load() != 0 || m_status.connected[i].load() != 0);
        m_records[i].up = up ? 1 : 0;
    }
    return true;
}

bool ChannelTable::SetWord(uint32_t channel, std::atomic<uint32_t> ChannelRecord::*field,
                           uint32_t word) {
    if (!Active() || channel >= m_count.load() || channel >= kMaxCameraChannels) {
        return false;
    }
    // exchange returns the old word, so the result is true only when the word differs; the same
    // picture size sent twice gives false the second time.
    return (m_records[channel].*field).exchange(word) != word;
}

bool ChannelTable::ApplyBits(uint32_t mask, uint32_t state, std::atomic<uint32_t>& known,
                             std::atomic<uint32_t>& current,
                             std::atomic<uint32_t> ChannelRecord::*field) {
    if (!Active()) {
        return false;
    }
    // Only the low four input bits are kept. Known gathers every bit ever reported, and state
    // takes new values only where mask is set.
    mask &= 0xF;
    const uint32_t oldKnown = known.load();
    const uint32_t oldState = current.load();
    const uint32_t newKnown = oldKnown | mask;
    // With old state 0101, mask 0011 and state 0010, the result is 0100 | 0010 = 0110.
    const uint32_t newState = (oldState & ~mask) | (state & mask);
    if (newKnown == oldKnown && newState == oldState) {
        return false;
    }
    known = newKnown;
    current = newState;
    const uint32_t count = m_count.load();
    // Each counted channel's field becomes 1 when any input bit is set, else 0.
    for (uint32_t i = 0; i < count && i < kMaxCameraChannels; ++i) {
        (m_records[i].*field) = newState != 0 ? 1 : 0;
    }
    return true;
}

bool ChannelTable::SetFigure(uint32_t code, uint32_t channel, uint32_t value) {
    switch (code) {
        // Unknown codes change nothing and return false.
        case kStatusPictureSize:
            return SetWord(channel, &ChannelRecord::pictureSize, value);
        case kStatusFrameRate:
            return SetWord(channel, &ChannelRecord::framesPerSecond, value);
        case kStatusBitRate:
            return SetWord(channel, &ChannelRecord::bitsPerSecond, value);
        case kStatusFourCC:
            return SetWord(channel, &ChannelRecord::fourcc, value);
        case kStatusMotion:
            return SetWord(channel, &ChannelRecord::motion, value);
        default:
            return false;
    }
}

bool ChannelTable::ApplyInput(uint32_t code, uint32_t mask, uint32_t state) {
    // Sensor and relay keep separate known and state words, so one never masks the other.
    if (code == kStatusSensor) {
        return ApplyBits(mask, state, m_sensorKnown, m_sensorState, &ChannelRecord::sensor);
    }
    if (code == kStatusRelay) {
        return ApplyBits(mask, state, m_relayKnown, m_relayState, &ChannelRecord::relay);
    }
    return false;
}

bool ChannelTable::Apply(uint32_t code, uint32_t channel, uintptr_t value) {
    switch (code) {
        case kStatusConnect:
        case kStatusReconnect:
            // For connect codes the value is the address of a status block; a zero address changes
            // nothing.
            return value != 0 && ApplyStatus(*reinterpret_cast<const CameraStatusBlock*>(value));
        case kStatusSensor:
        case kStatusRelay: {
            if (value == 0) {
                return false;
            }
            // The value points at a {mask, state} pair; zero means no change.
            const auto* pair = reinterpret_cast<const uint32_t*>(value);
            return ApplyInput(code, pair[0], pair[1]);
        }
        case kStatusPictureSize:
        case kStatusFrameRate:
        case kStatusBitRate:
        case kStatusFourCC:
        case kStatusMotion:
            // The value points at the figure's word; a zero address stores 0.
            return SetFigure(code, channel,
                             value != 0 ? *reinterpret_cast<const uint32_t*>(value) : 0);
        default:
            return false;
    }
}

}  // namespace control
