/*
 * Builds the control's type information on first use: the dispatch interface from the method
 * table's rows, the event interface with its single error event, and the control class that points
 * at both. Each is a function-local static, so it is built once and every later call returns the
 * same object.
 */
#include "control/module/kestrin_web_type_info.h"

#include "control/module/kestrin_web_ids.h"

namespace control::module {

using platform::com::VarType;

// The methods in the table's order: AboutBox first, then by dispatch id.
const platform::com::InterfaceInfo& KestrinWebDispatchInfo() {
    static const platform::com::InterfaceInfo info = [] {
        platform::com::InterfaceInfo built{
            kIidDKestrinWeb, "_DKestrin_Web", "Kestrin_Web Control dispatch interface", {}};
        for (const method_table::MethodRow& row : method_table::kKestrinWebMethods) {
            platform::com::FuncDesc func{
                row.id, std::string(row.name), "method " + std::string(row.name), {}, row.result};
            for (const method_table::Param& p : row.Params()) {
                // Parameters keep the row's names and kinds, in the order the member takes them.
                func.params.push_back({std::string(p.name), p.type});
            }
            built.funcs.push_back(std::move(func));
        }
        return built;
    }();
    return info;
}

const platform::com::InterfaceInfo& KestrinWebEventInfo() {
    static const platform::com::InterfaceInfo info{
        kIidDKestrinWebEvents,
        "_DKestrin_WebEvents",
        "Kestrin_Web Control event interface",
        {{kDispIdOnErrorMsg,
          "OnKestrin_ErrorMsg",
          "event OnKestrin_ErrorMsg",
          {{"lDeviceID", VarType::kI4}, {"lErr", VarType::kI4}, {"lpErr", VarType::kBstr}},
          VarType::kEmpty}}};
    return info;
}

const platform::com::CoClassInfo& KestrinWebClassInfo() {
    // The class holds pointers to the two interfaces, whose statics live until the program ends.
    static const platform::com::CoClassInfo info{kClsidKestrinWeb, "Kestrin_Web",
                                                 "Kestrin_Web Control", &KestrinWebDispatchInfo(),
                                                 &KestrinWebEventInfo()};
    return info;
}

}  // namespace control::module
