/*
 * The fake link and its transmitter share one FakeLink, with every field behind one mutex and one
 * condition variable. Inject copies the test's bytes into a pooled buffer and queues them.
 * WaitForIncomingData blocks until data arrives or an abort is raised, and Poll hands the queued
 * datagrams to the session. Sends are kept as copies and wake the same condition variable, so
 * WaitForSentRtcp sees them. The destructor only sets an atomic flag, which leaves the shared link
 * usable by the test afterwards.
 */
#include "streaming/rtp/tests/fake_transmitter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace streaming::rtp {

void FakeLink::Inject(std::span<const uint8_t> bytes, bool rtcp, uint64_t receiveTimeMs,
                      std::optional<sockaddr_in> sender) {
    std::lock_guard lock(m_mutex);
    // The pool given through SetPool is used when present; one is created here only for datagrams
    // injected before that.
    if (!m_pool) {
        m_pool = PacketPool::Create();
    }
    PacketBuffer buffer = m_pool->Acquire(bytes.size());
    if (!buffer) {
        return;  // larger than any datagram
    }
    // An empty span may carry a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) {
        std::memcpy(buffer.Data(), bytes.data(), bytes.size());
    }
    m_received.push_back(RawPacket{std::move(buffer), rtcp, receiveTimeMs, sender});
    // notify_all wakes both kinds of waiter; each checks its own predicate again.
    m_changed.notify_all();
}

std::vector<std::vector<uint8_t>> FakeLink::SentRtp() const {
    std::lock_guard lock(m_mutex);
    return m_sentRtp;
}

std::vector<std::vector<uint8_t>> FakeLink::SentRtcp() const {
    std::lock_guard lock(m_mutex);
    return m_sentRtcp;
}

bool FakeLink::WaitForSentRtcp(size_t count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_sentRtcp.size() >= count; });
}

void FakeLink::SetSendFails(bool fail) {
    std::lock_guard lock(m_mutex);
    m_sendFails = fail;
}

std::vector<sockaddr_in> FakeLink::Destinations() const {
    std::lock_guard lock(m_mutex);
    return m_destinations;
}

std::vector<in_addr> FakeLink::JoinedGroups() const {
    std::lock_guard lock(m_mutex);
    return m_groups;
}

FakeTransmitter::FakeTransmitter(std::shared_ptr<FakeLink> link) : m_link(std::move(link)) {}

FakeTransmitter::~FakeTransmitter() {
    m_link->m_transmitterGone.store(true, std::memory_order_release);
}

void FakeTransmitter::SetPool(std::shared_ptr<PacketPool> pool) {
    std::lock_guard lock(m_link->m_mutex);
    m_link->m_pool = std::move(pool);
}

WaitOutcome FakeTransmitter::WaitForIncomingData(int timeoutMs) {
    FakeLink& link = *m_link;
    std::unique_lock lock(link.m_mutex);
    // A negative timeout is clamped to zero, so the wait only checks the predicate once.
    const bool woken =
        link.m_changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                [&] { return link.m_aborted || !link.m_received.empty(); });
    // An abort is checked before data, so it wins even with datagrams queued; clearing the flag
    // makes it end only this one wait.
    if (link.m_aborted) {
        link.m_aborted = false;
        return WaitOutcome::kAborted;
    }
    if (!woken) {
        // Counted only when the time ran out with nothing queued and no abort.
        ++link.m_timeouts;
        return WaitOutcome::kTimeout;
    }
    return WaitOutcome::kData;
}

void FakeTransmitter::AbortWait() {
    std::lock_guard lock(m_link->m_mutex);
    m_link->m_aborted = true;
    m_link->m_changed.notify_all();
}

void FakeTransmitter::Poll(std::vector<RawPacket>& out) {
    std::lock_guard lock(m_link->m_mutex);
    // The buffers are moved out, and clearing the deque then drops the empty shells left behind.
    for (auto& packet : m_link->m_received) {
        out.push_back(std::move(packet));
    }
    m_link->m_received.clear();
}

bool FakeTransmitter::SendRtp(std::span<const uint8_t> packet) {
    std::lock_guard lock(m_link->m_mutex);
    if (m_link->m_sendFails) {
        return false;
    }
    m_link->m_sentRtp.emplace_back(packet.begin(), packet.end());
    m_link->m_changed.notify_all();
    return true;
}

bool FakeTransmitter::SendRtcp(std::span<const uint8_t> packet) {
    std::lock_guard lock(m_link->m_mutex);
    if (m_link->m_sendFails) {
        return false;
    }
    m_link->m_sentRtcp.emplace_back(packet.begin(), packet.end());
    m_link->m_changed.notify_all();
    return true;
}

bool FakeTransmitter::AddDestination(const sockaddr_in& rtpDestination) {
    std::lock_guard lock(m_link->m_mutex);
    m_link->m_destinations.push_back(rtpDestination);
    return true;
}

bool FakeTransmitter::JoinMulticastGroup(in_addr group) {
    std::lock_guard lock(m_link->m_mutex);
    m_link->m_groups.push_back(group);
    return true;
}

bool FakeTransmitter::LeaveMulticastGroup(in_addr group) {
    std::lock_guard lock(m_link->m_mutex);
    auto& groups = m_link->m_groups;
    // Groups match on s_addr alone, and only the first match is removed, so a group joined twice
    // has to be left twice.
    auto found = std::find_if(groups.begin(), groups.end(),
                              [&](const in_addr& a) { return a.s_addr == group.s_addr; });
    if (found == groups.end()) {
        return false;
    }
    groups.erase(found);
    return true;
}

size_t FakeLink::PoolAllocations() const {
    std::lock_guard lock(m_mutex);
    return m_pool ? m_pool->AllocatedCount() : 0;
}

size_t FakeLink::Timeouts() const {
    std::lock_guard lock(m_mutex);
    return m_timeouts;
}

}  // namespace streaming::rtp
