#pragma once
// The control's type information, compiled in: the dispatch interface with its 44 methods and
// AboutBox (from the method table, kestrin_web_methods.h), the event interface, the control class
// and the type library's identity.
#include "control/module/kestrin_web_methods.h"
#include "platform/com/dispatch.h"

namespace control::module {

const platform::com::InterfaceInfo& KestrinWebDispatchInfo();
const platform::com::InterfaceInfo& KestrinWebEventInfo();
const platform::com::CoClassInfo& KestrinWebClassInfo();

// The dispatch ids that code outside the table names, taken from it.
inline constexpr platform::com::DispId kPlay = method_table::MethodId("Play");
inline constexpr platform::com::DispId kSetFull = method_table::MethodId("SetFull");
inline constexpr platform::com::DispId kSetFullEnable = method_table::MethodId("SetFullEnable");
inline constexpr platform::com::DispId kSetUseAud = method_table::MethodId("SetUseAud");
inline constexpr platform::com::DispId kSetUseMic = method_table::MethodId("SetUseMic");

}  // namespace control::module
