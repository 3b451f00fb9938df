#pragma once
// The control's type information, compiled in: the dispatch interface with its 44 methods and
// AboutBox, the event interface, the control class and the type library's identity.
#include "platform/com/dispatch.h"

namespace control::module {

const platform::com::InterfaceInfo& KestrinWebDispatchInfo();
const platform::com::InterfaceInfo& KestrinWebEventInfo();
const platform::com::CoClassInfo& KestrinWebClassInfo();

// Dispatch ids of the methods, in their fixed order.
enum KestrinWebDispId : int32_t {
    kPlay = 1,
    kStop,
    kGetFull,
    kSetFull,
    kGetFullEnable,
    kSetFullEnable,
    kGetOSD,
    kSetOSD,
    kGetRecPath,
    kGetRecFolder,
    kSetRecPlan,
    kGetRecPlan,
    kSetSnapShot,
    kSetUseAud,
    kSetUseMic,
    kGetMixer_SPK,
    kSetMixer_SPK,
    kSetMute_SPK,
    kGetMixer_MIC,
    kSetMixer_MIC,
    kSetMute_MIC,
    kGetTransAlpha,
    kSetTransAlpha,
    kSetMD,
    kSetMD_Off,
    kSetMD_Apply,
    kSetMD_All,
    kSetMD_Col,
    kSetMD_Dat,
    kGetMD_On,
    kGetMD_XY,
    kGetMD_Dat,
    kSetPM,
    kSetPM_Off,
    kSetPM_Apply,
    kSetPM_Col,
    kSetPM_Dat,
    kGetPM_On,
    kGetPM_XY,
    kGetPM_MaxCol,
    kGetPM_MaxDat,
    kGetPM_Col,
    kGetPM_Dat,
    kGetCgiExec,
};

}  // namespace control::module
