#pragma once
// The control's script methods, one row each, in the order of their dispatch ids. The type
// information the page's script sees (kestrin_web_type_info.cpp), the control's dispatch and its
// answers without a video window all come from here. A method is added with a row here and the
// member that does its work: a virtual of VideoWindow (whose body is what a window that cannot do
// it answers) implemented by the live window, or a public member of the control.
#include <array>
#include <string_view>

#include "control/module/kestrin_web_ctrl.h"
#include "control/module/kestrin_web_ids.h"
#include "control/module/method_table.h"
#include "control/module/video_window.h"

namespace control::module {

namespace method_table {

// The window reports whether it started; the page hears 0 for started, 1 for failed at once.
constexpr int32_t StartedAsCode(bool started) {
    return started ? 0 : 1;
}

using Ctrl = CKestrin_WebCtrl;
using Wnd = VideoWindow;

inline constexpr std::array kKestrinWebMethods{
    Method<&Ctrl::AboutBox>(kDispIdAboutBox, "AboutBox", kNoResult, {}, kRunsWithoutWindow),
    Method<&Wnd::Play, &StartedAsCode>(
        1, "Play", kLong,
        {Text("IPAD"), Long("Port"), Long("WebP"), Text("User"), Text("Pass"), Text("ConInfo")},
        Answers(1)),
    Method<&Wnd::Stop>(2, "Stop", kNoResult, {}),
    Method<&Ctrl::GetFull>(3, "GetFull", kBool, {}, kRunsWithoutWindow),
    Method<&Ctrl::SetFull>(4, "SetFull", kNoResult, {Bool("newVal")}),
    Method<&Ctrl::GetFullEnable>(5, "GetFullEnable", kBool, {}),
    Method<&Ctrl::SetFullEnable>(6, "SetFullEnable", kNoResult, {Bool("newVal")}),
    Method<&Wnd::GetOSD>(7, "GetOSD", kBool, {Long("Osd")}),
    Method<&Wnd::SetOSD>(8, "SetOSD", kNoResult, {Long("Osd"), Bool("newVal")}),
    Method<&Wnd::GetRecPath>(9, "GetRecPath", kText, {}),
    Method<&Wnd::GetRecFolder>(10, "GetRecFolder", kText, {}),
    Method<&Wnd::SetRecPlan>(11, "SetRecPlan", kNoResult, {Long("newVal")}),
    Method<&Wnd::GetRecPlan>(12, "GetRecPlan", kLong, {}),
    Method<&Wnd::SetSnapShot>(13, "SetSnapShot", kNoResult, {Bool("Jpeg")}),
    Method<&Wnd::SetUseAud>(14, "SetUseAud", kLong, {Bool("newVal")}, Answers(4)),
    Method<&Wnd::SetUseMic>(15, "SetUseMic", kLong, {Bool("newVal")}, Answers(1)),
    Method<&Wnd::GetMixer_SPK>(16, "GetMixer_SPK", kLong, {}),
    Method<&Wnd::SetMixer_SPK>(17, "SetMixer_SPK", kNoResult, {Long("newVal")}),
    Method<&Wnd::SetMute_SPK>(18, "SetMute_SPK", kNoResult, {Bool("newVal")}),
    Method<&Wnd::GetMixer_MIC>(19, "GetMixer_MIC", kLong, {}),
    Method<&Wnd::SetMixer_MIC>(20, "SetMixer_MIC", kNoResult, {Long("newVal")}),
    Method<&Wnd::SetMute_MIC>(21, "SetMute_MIC", kNoResult, {Bool("newVal")}),
    Method<&Wnd::GetTransAlpha>(22, "GetTransAlpha", kLong, {}),
    Method<&Wnd::SetTransAlpha>(23, "SetTransAlpha", kNoResult, {Long("newVal")}),
    Method<&Wnd::SetMD>(24, "SetMD", kNoResult, {Long("x"), Long("y")}),
    Method<&Wnd::SetMD_Off>(25, "SetMD_Off", kNoResult, {}),
    Method<&Wnd::SetMD_Apply>(26, "SetMD_Apply", kNoResult, {}),
    Method<&Wnd::SetMD_All>(27, "SetMD_All", kNoResult, {Long("newVal")}),
    Method<&Wnd::SetMD_Col>(28, "SetMD_Col", kNoResult, {Text("col")}),
    Method<&Wnd::SetMD_Dat>(29, "SetMD_Dat", kNoResult, {Long("idx"), Text("dat")}),
    Method<&Wnd::GetMD_On>(30, "GetMD_On", kBool, {}),
    Method<&Wnd::GetMD_XY>(31, "GetMD_XY", kText, {}),
    Method<&Wnd::GetMD_Dat>(32, "GetMD_Dat", kText, {Long("idx")}),
    Method<&Wnd::SetPM>(33, "SetPM", kNoResult,
                        {Long("x"), Long("y"), Long("maxCol"), Long("maxDat")}),
    Method<&Wnd::SetPM_Off>(34, "SetPM_Off", kNoResult, {}),
    Method<&Wnd::SetPM_Apply>(35, "SetPM_Apply", kNoResult, {}),
    Method<&Wnd::SetPM_Col>(36, "SetPM_Col", kNoResult, {Long("idx"), Text("col")}),
    Method<&Wnd::SetPM_Dat>(37, "SetPM_Dat", kNoResult, {Long("idx"), Text("dat")}),
    Method<&Wnd::GetPM_On>(38, "GetPM_On", kBool, {}),
    Method<&Wnd::GetPM_XY>(39, "GetPM_XY", kText, {}),
    Method<&Wnd::GetPM_MaxCol>(40, "GetPM_MaxCol", kLong, {}),
    Method<&Wnd::GetPM_MaxDat>(41, "GetPM_MaxDat", kLong, {}),
    Method<&Wnd::GetPM_Col>(42, "GetPM_Col", kText, {Long("idx")}),
    Method<&Wnd::GetPM_Dat>(43, "GetPM_Dat", kText, {Long("idx")}),
    Method<&Wnd::GetCgiExec>(44, "GetCgiExec", kText,
                             {Text("IPAD"), Long("WebP"), Text("User"), Text("Pass"), Text("Cmd")}),
};

static_assert(IdsUnique(kKestrinWebMethods), "two methods share a dispatch id");
static_assert(NamesUnique(kKestrinWebMethods), "two methods share a name, in some case");
static_assert(NumberedInOrder(kKestrinWebMethods),
              "the methods' dispatch ids run 1, 2, 3... in the table's order, without a gap");
static_assert(HasId(kKestrinWebMethods, kDispIdAboutBox), "AboutBox has its row");

// The id of a method by its name; a name without a row does not compile.
consteval DispId MethodId(std::string_view name) {
    for (const MethodRow& row : kKestrinWebMethods) {
        if (row.name == name) {
            return row.id;
        }
    }
    throw "no method of that name";
}

}  // namespace method_table

// The row of a dispatch id; null when the control has no such method.
inline const method_table::MethodRow* FindKestrinWebMethod(platform::com::DispId id) {
    return method_table::FindIn(method_table::kKestrinWebMethods, id);
}

}  // namespace control::module
