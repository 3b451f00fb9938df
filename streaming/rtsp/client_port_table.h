#pragma once
// The process-wide table of local UDP port groups for TRANSPORT_UDP: six ports per camera
// (RTP and RTCP of video, audio and metadata), so several cameras can stream at once.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace streaming {

class ClientPortTable {
public:
    static constexpr size_t kEntries = 200;
    static constexpr uint16_t kGroupSize = 6;
    static constexpr uint16_t kDefaultLow = 10000;
    static constexpr uint16_t kDefaultHigh = 10500;

    // The table of this process, filled with the default range on first use.
    static ClientPortTable& Instance();

    ClientPortTable();

    // The first port of the first free group, now in use; none when every group is taken.
    std::optional<uint16_t> Take();
    // The first free group that usable() accepts (another process may hold its ports).
    std::optional<uint16_t> Take(const std::function<bool(uint16_t firstPort)>& usable);
    // Frees the group that starts at firstPort; an unknown or free port changes nothing.
    void GiveBack(uint16_t firstPort);
    // Stores the range (high clamped to low+12 .. low+500). The groups are laid out anew from
    // it at once when none is in use, else when the last one is given back.
    void SetPortRange(unsigned int low, unsigned int high);

    uint16_t Low() const;
    uint16_t High() const;
    size_t GroupCount() const;
    size_t InUse() const;

private:
    struct Entry {
        uint16_t firstPort = 0;
        bool inUse = false;
    };
    void FillLocked();
    size_t InUseLocked() const;

    mutable std::mutex m_mutex;
    std::array<Entry, kEntries> m_entries{};
    uint16_t m_low = kDefaultLow;
    uint16_t m_high = kDefaultHigh;
    bool m_refillPending = false;
};

}  // namespace streaming
