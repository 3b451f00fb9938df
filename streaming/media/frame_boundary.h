#pragma once
// Where video frames end in a medium's RTP packets. The packets of one timestamp are one frame.
// The marker normally comes on the last of them and completes the frame at once; some servers
// also mark an earlier packet (the one carrying a key frame's configuration), and once a frame
// is seen to go on after its marker, frames complete only when the timestamp changes.
#include <cstdint>

namespace streaming {

class FrameBoundary {
public:
    // A packet stored by the session, in arrival order: how the count of complete frames
    // changes (+1 or +2 when it completes the frame before and its own, -1 when a frame
    // counted at its marker turns out to go on).
    int OnArrival(uint16_t sequence, uint32_t timestamp, bool marker);
    // The frame of timestamp, ending at sequence, was taken off the queue.
    void OnTaken(uint32_t timestamp, uint16_t sequence);
    // Queued packets of timestamp were let go, up to a marker when marked; rest: some of the
    // frame stays queued. How the count of complete frames changes.
    int OnDropped(uint32_t timestamp, bool marked, bool rest);
    // A packet of a frame already taken: its sender marked a packet before the frame's last,
    // or the packet came late. One of that timestamp after a gap in the numbering that follows
    // the taken frame and its tail is a new frame (a server that rewound or restarted a shared
    // stream).
    bool IsLeftover(uint32_t timestamp, uint16_t sequence) const {
        return !m_oneTimestamp && m_taken && timestamp == m_takenTimestamp &&
               !Jumps(m_takenSequence, sequence) &&
               static_cast<int16_t>(static_cast<uint16_t>(sequence - m_takenSequence)) <= 1;
    }
    // to is further from from than reordering reaches: the sender's numbering jumped.
    static bool Jumps(uint16_t from, uint16_t to);
    // The sender stamps many frames with one timestamp: only its markers tell frames apart.
    bool OneTimestamp() const { return m_oneTimestamp; }
    // A marked packet ends its frame: the sender marks no packet before a frame's last.
    bool MarkerEnds() const { return m_oneTimestamp || !m_markersMayLead; }

private:
    bool m_open = false;
    uint32_t m_openTimestamp = 0;
    bool m_openCounted = false;
    bool m_countedAtMarker = false;
    uint16_t m_lastSequence = 0;
    bool m_markersMayLead = false;
    int m_markersInOpen = 0;
    bool m_oneTimestamp = false;
    bool m_taken = false;
    uint32_t m_takenTimestamp = 0;
    uint16_t m_takenSequence = 0;
};

}  // namespace streaming
