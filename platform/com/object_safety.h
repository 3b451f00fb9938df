#pragma once
// An object's declaration that a page from anywhere may script it (untrusted caller) and
// initialise it from page data (untrusted data). A browser scripts only objects that agree.
#include <cstdint>

#include "platform/com/unknown.h"

namespace platform::com {

inline constexpr Guid kIidObjectSafety{
    0x29536A22, 0x4D3D, 0x45FE, {0x98, 0x28, 0x19, 0x1B, 0x41, 0x06, 0xBA, 0xD2}};

inline constexpr uint32_t kSafeForUntrustedCaller = 1;
inline constexpr uint32_t kSafeForUntrustedData = 2;

class IObjectSafety : public IUnknown {
public:
    virtual HResult GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                              uint32_t* enabled) = 0;
    virtual HResult SetInterfaceSafetyOptions(const Guid& iid, uint32_t optionSetMask,
                                              uint32_t enabledOptions) = 0;

protected:
    ~IObjectSafety() = default;
};

}  // namespace platform::com
