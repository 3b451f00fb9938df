#pragma once
// Calls by dispatch id or by name (case-insensitive, as script engines look names up), with the
// type information compiled into the library that implements them: names, ids, parameter names
// and kinds, help strings.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

inline constexpr Guid kIidDispatch{
    0x09915E1C, 0xCF23, 0x4BFC, {0x9D, 0x71, 0xCC, 0x03, 0xF4, 0x44, 0xBF, 0x5E}};

using DispId = int32_t;
inline constexpr DispId kDispIdUnknown = -1;

// Invoke flags; script engines send method and property-get together for a call.
inline constexpr uint16_t kDispatchMethod = 1;
inline constexpr uint16_t kDispatchPropertyGet = 2;

struct ParamDesc {
    std::string name;
    VarType type = VarType::kI4;
};

struct FuncDesc {
    DispId id = 0;
    std::string name;
    std::string help;
    std::vector<ParamDesc> params;
    VarType result = VarType::kEmpty;  // kEmpty: no result
};

struct InterfaceInfo {
    Guid iid;
    std::string name;
    std::string help;
    std::vector<FuncDesc> funcs;

    const FuncDesc* FindById(DispId id) const;
    // ASCII case-insensitive.
    const FuncDesc* FindByName(std::u16string_view name) const;
};

struct CoClassInfo {
    Guid clsid;
    std::string name;
    std::string help;
    const InterfaceInfo* dispatch = nullptr;
    const InterfaceInfo* events = nullptr;
};

struct ExcepInfo {
    HResult code = kSOk;
    std::u16string source;
    std::u16string description;
};

class IDispatch : public IUnknown {
public:
    // Null when the object describes no type.
    virtual const InterfaceInfo* GetTypeInfo() = 0;
    virtual HResult GetIDsOfNames(std::u16string_view name, DispId* id) = 0;
    // args in the order of the parameters (first parameter first). argError receives the index
    // of the argument that failed a conversion.
    virtual HResult Invoke(DispId id, uint16_t flags, std::span<const Variant> args,
                           Variant* result, ExcepInfo* excep, uint32_t* argError) = 0;

protected:
    ~IDispatch() = default;
};

// Invoke over a type description: finds the member, checks the argument count, converts each
// argument to its parameter's kind and calls handler with the converted arguments. result may be
// null when the caller wants none.
using DispatchHandler =
    std::function<HResult(const FuncDesc& func, std::span<const Variant> args, Variant* result)>;
HResult InvokeByTable(const InterfaceInfo& info, DispId id, uint16_t flags,
                      std::span<const Variant> args, Variant* result, uint32_t* argError,
                      const DispatchHandler& handler);
HResult LookUpName(const InterfaceInfo& info, std::u16string_view name, DispId* id);

}  // namespace platform::com
