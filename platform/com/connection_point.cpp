/*
 * Implements the connection point an object embeds. Advise stores each sink as a dispatch pointer
 * under a fresh cookie, Unadvise drops the sink by its cookie, and Fire calls Invoke on each
 * stored sink. Reference counts are forwarded to the owning object, so the point lives as long as
 * its owner does.
 */
#include "platform/com/connection_point.h"

#include <algorithm>

namespace platform::com {

HResult ConnectionPoint::QueryInterface(const Guid& iid, void** out) {
    if (out == nullptr) {
        return kEPointer;
    }
    // Only unknown and connection point are answered; any other request fails with the out pointer
    // cleared.
    if (iid == kIidUnknown || iid == kIidConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return kSOk;
    }
    *out = nullptr;
    return kENoInterface;
}

HResult ConnectionPoint::GetConnectionInterface(Guid* iid) {
    if (iid == nullptr) {
        return kEPointer;
    }
    *iid = m_iid;
    return kSOk;
}

HResult ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (sink == nullptr || cookie == nullptr) {
        return kEPointer;
    }
    *cookie = 0;
    // The sink is asked for the event interface first, then for plain dispatch; a sink that
    // answers neither is refused and no reference is kept.
    auto dispatch = QueryAs<IDispatch>(sink, m_iid);
    if (!dispatch) {
        dispatch = QueryAs<IDispatch>(sink, kIidDispatch);
    }
    if (!dispatch) {
        return kConnectECannotConnect;
    }
    *cookie = m_nextCookie++;
    m_sinks.push_back({*cookie, std::move(dispatch)});
    return kSOk;
}

HResult ConnectionPoint::Unadvise(uint32_t cookie) {
    const auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                                 [cookie](const Sink& s) { return s.cookie == cookie; });
    if (it == m_sinks.end()) {
        return kConnectENoConnection;
    }
    m_sinks.erase(it);
    return kSOk;
}

void ConnectionPoint::Fire(DispId id, std::span<const Variant> args) {
    // A copy: handlers may change the list, and each sink stays alive through its own call; one
    // disconnected by an earlier handler is not called.
    const std::vector<Sink> sinks = m_sinks;
    for (const auto& sink : sinks) {
        // The live list is checked by cookie, so a sink removed by an earlier handler in this same
        // Fire is skipped.
        const bool stillConnected =
            std::any_of(m_sinks.begin(), m_sinks.end(),
                        [&sink](const Sink& s) { return s.cookie == sink.cookie; });
        if (!stillConnected) {
            continue;
        }
        sink.dispatch->Invoke(id, kDispatchMethod, args, nullptr, nullptr, nullptr);
    }
}

}  // namespace platform::com
