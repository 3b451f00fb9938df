#pragma once
// Outgoing calls: a page's handlers attach to an object's event interface through its connection
// point and receive each event as a dispatch call on the sink they gave.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/dispatch.h"

namespace platform::com {

inline constexpr Guid kIidConnectionPointContainer{
    0xA4B6016F, 0x3D0D, 0x4059, {0x84, 0xB6, 0x3C, 0xBE, 0x25, 0x7B, 0x19, 0xEB}};
inline constexpr Guid kIidConnectionPoint{
    0x4073940C, 0x90AD, 0x438D, {0x86, 0xF0, 0xE4, 0xD9, 0x65, 0xAE, 0x30, 0x37}};

class IConnectionPoint : public IUnknown {
public:
    virtual HResult GetConnectionInterface(Guid* iid) = 0;
    // sink must answer the event interface or plain dispatch; cookie names the connection.
    virtual HResult Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HResult Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HResult FindConnectionPoint(const Guid& iid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// The connection point an object embeds: its references count on the owner.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown& owner, const Guid& eventIid) : m_owner(owner), m_iid(eventIid) {}

    HResult QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return m_owner.AddRef(); }
    uint32_t Release() override { return m_owner.Release(); }
    HResult GetConnectionInterface(Guid* iid) override;
    HResult Advise(IUnknown* sink, uint32_t* cookie) override;
    HResult Unadvise(uint32_t cookie) override;

    // Calls every sink connected when the firing starts; a sink may disconnect itself or
    // others from its handler.
    void Fire(DispId id, std::span<const Variant> args);
    size_t SinkCount() const { return m_sinks.size(); }
    void UnadviseAll() { m_sinks.clear(); }

private:
    struct Sink {
        uint32_t cookie;
        ComPtr<IDispatch> dispatch;
    };
    IUnknown& m_owner;
    Guid m_iid;
    uint32_t m_nextCookie = 1;
    std::vector<Sink> m_sinks;
};

}  // namespace platform::com
