#pragma once
// The reference-counted object model: every object answers QueryInterface for the identities it
// implements and lives while someone holds a reference. Interfaces are abstract classes; objects
// cross library boundaries only through them.
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/result.h"

namespace platform::com {

inline constexpr Guid kIidUnknown{
    0x5D2AF311, 0x2A14, 0x47AB, {0xBA, 0x82, 0xCA, 0xD0, 0x6E, 0x7A, 0xDD, 0x76}};
inline constexpr Guid kIidClassFactory{
    0x8D2AFC89, 0x81BB, 0x4B05, {0x91, 0x0F, 0x21, 0x1E, 0x09, 0xAC, 0x1E, 0xC2}};

class IUnknown {
public:
    // out receives an added reference, or null with kENoInterface.
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    // Keeps the library loaded while locked, whether or not objects live.
    virtual HResult LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Owns one reference.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) {  // NOLINT: adds a reference like a copy does
        if (m_p) {
            m_p->AddRef();
        }
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller already owns.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.m_p = p;
        return c;
    }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    // For out-parameters: releases what is held and returns the slot.
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Asks for the interface T identified by iid.
template <class T>
ComPtr<T> QueryAs(IUnknown* object, const Guid& iid) {
    ComPtr<T> result;
    if (object == nullptr || Failed(object->QueryInterface(iid, result.PutVoid()))) {
        return {};
    }
    return result;
}

}  // namespace platform::com
