#include "streaming/media/frame_boundary.h"

namespace streaming {
namespace {

// A packet this far behind the newest is reordering (its source sorts it into place); further
// behind, the sender restarted its numbering.
constexpr int kMaxMisorder = 100;
// A frame may carry a leading marker besides its last; more markers in one timestamp mean the
// sender does not step its timestamps.
constexpr int kMarkersOfOneFrame = 2;

}  // namespace

bool FrameBoundary::Jumps(uint16_t from, uint16_t to) {
    const int step = static_cast<int16_t>(static_cast<uint16_t>(to - from));
    return step > kMaxMisorder || step < -kMaxMisorder;
}

int FrameBoundary::OnArrival(uint16_t sequence, uint32_t timestamp, bool marker) {
    if (m_oneTimestamp) {
        return marker ? 1 : 0;
    }
    if (m_taken && timestamp == m_takenTimestamp &&
        sequence == static_cast<uint16_t>(m_takenSequence + 1)) {
        m_takenSequence = sequence;  // the taken frame's tail: its marker was not its last
    }
    bool jump = false;
    if (m_open) {
        const int step = static_cast<int16_t>(static_cast<uint16_t>(sequence - m_lastSequence));
        if (step <= 0 && step >= -kMaxMisorder) {
            return 0;
        }
        jump = Jumps(m_lastSequence, sequence);
    }
    m_lastSequence = sequence;
    int change = 0;
    // After a sequence jump the sender starts afresh (a server that rewound its stream), even
    // with the timestamp of the frame before.
    if (!m_open || timestamp != m_openTimestamp || jump) {
        if (m_open && !m_openCounted) {
            change = 1;  // the frame before ended where the timestamp changed
        }
        m_open = true;
        m_openTimestamp = timestamp;
        m_openCounted = false;
        m_countedAtMarker = false;
        m_markersInOpen = 0;
    } else if (m_countedAtMarker) {
        m_markersMayLead = true;
        m_countedAtMarker = false;
        if (!IsLeftover(timestamp, sequence)) {
            m_openCounted = false;  // counted again when the timestamp changes
            change = -1;
        }
    }
    if (marker && ++m_markersInOpen > kMarkersOfOneFrame) {
        // Every marker so far in this timestamp ended a frame of its own: nothing is lost.
        m_oneTimestamp = true;
        m_markersMayLead = false;
        return change + m_markersInOpen - (m_openCounted ? 1 : 0);
    }
    if (marker && !m_openCounted && !m_markersMayLead) {
        m_openCounted = true;
        m_countedAtMarker = true;
        change += 1;
    }
    return change;
}

int FrameBoundary::OnDropped(uint32_t timestamp, bool marked, bool rest) {
    if (m_oneTimestamp) {
        return marked ? -1 : 0;  // each marker counted one frame
    }
    if (rest || (m_taken && timestamp == m_takenTimestamp)) {
        return 0;  // what is left is taken as the frame, short of what went; or it was taken
    }
    if (!m_open || timestamp != m_openTimestamp) {
        return -1;  // a frame that ended was counted once
    }
    // The frame in progress went whole: it never counts, and what still comes of it is late.
    const int change = m_openCounted ? -1 : 0;
    m_openCounted = true;
    m_countedAtMarker = false;
    m_taken = true;
    m_takenTimestamp = timestamp;
    m_takenSequence = m_lastSequence;
    return change;
}

void FrameBoundary::OnTaken(uint32_t timestamp, uint16_t sequence) {
    m_taken = true;
    m_takenTimestamp = timestamp;
    m_takenSequence = sequence;
}

}  // namespace streaming
