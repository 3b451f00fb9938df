/*
 * Hands out groups of kGroupSize consecutive UDP ports from a fixed array of kEntries slots, all
 * under one mutex. FillLocked lays the groups out from m_low upward, Take marks the first free
 * group that a caller's test accepts, and GiveBack frees it. A range change while groups are out
 * only sets m_refillPending. The layout is then redone by the GiveBack that leaves no group in
 * use, so a handed-out port never moves under its holder.
 */
#include "streaming/rtsp/client_port_table.h"

#include <algorithm>

namespace streaming {

ClientPortTable& ClientPortTable::Instance() {
    static ClientPortTable table;
    return table;
}

ClientPortTable::ClientPortTable() {
    std::lock_guard lock(m_mutex);
    FillLocked();
}

void ClientPortTable::FillLocked() {
    // Clearing drops every inUse mark, so a fill happens only at construction or when no group is
    // in use.
    m_entries = {};
    uint32_t port = m_low;
    for (Entry& entry : m_entries) {
        // The whole group must be a valid port range.
        if (port >= m_high || port + kGroupSize - 1 > 65535 || port == 0) {
            break;
        }
        entry.firstPort = static_cast<uint16_t>(port);
        port += kGroupSize;
    }
    m_refillPending = false;
}

size_t ClientPortTable::InUseLocked() const {
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.inUse; }));
}

std::optional<uint16_t> ClientPortTable::Take() {
    return Take([](uint16_t) { return true; });
}

std::optional<uint16_t> ClientPortTable::Take(const std::function<bool(uint16_t)>& usable) {
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
        // usable runs under the lock, so it must not call back into this table.
        if (entry.firstPort != 0 && !entry.inUse && usable(entry.firstPort)) {
            entry.inUse = true;
            return entry.firstPort;
        }
    }
    return std::nullopt;
}

void ClientPortTable::GiveBack(uint16_t firstPort) {
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
        // firstPort 0 never matches, so an empty slot cannot be freed.
        if (entry.firstPort == firstPort && firstPort != 0) {
            entry.inUse = false;
            break;
        }
    }
    if (m_refillPending && InUseLocked() == 0) {
        FillLocked();
    }
}

void ClientPortTable::SetPortRange(unsigned int low, unsigned int high) {
    std::lock_guard lock(m_mutex);
    // Both bounds are cut to 16 bits first: 70000 becomes 4464.
    const uint32_t lo = static_cast<uint16_t>(low);
    const uint32_t hi = static_cast<uint16_t>(high);
    const int64_t span = static_cast<int64_t>(hi) - static_cast<int64_t>(lo);
    uint32_t upper = hi;
    // Low 10000 with high 20000 gives 10500; with high 10005 it gives 10012. A high below low
    // counts as a span under 12.
    if (span > 500) {
        upper = lo + 500;
    } else if (span < 12) {
        upper = lo + 12;
    }
    m_low = static_cast<uint16_t>(lo);
    m_high = static_cast<uint16_t>(std::min<uint32_t>(upper, 65535));
    if (InUseLocked() == 0) {
        FillLocked();
    } else {
        m_refillPending = true;
    }
}

uint16_t ClientPortTable::Low() const {
    std::lock_guard lock(m_mutex);
    return m_low;
}

uint16_t ClientPortTable::High() const {
    std::lock_guard lock(m_mutex);
    return m_high;
}

size_t ClientPortTable::GroupCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const Entry& e) { return e.firstPort != 0; }));
}

size_t ClientPortTable::InUse() const {
    std::lock_guard lock(m_mutex);
    return InUseLocked();
}

}  // namespace streaming
