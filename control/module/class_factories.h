#pragma once
// The library's two class factories (the control and its property page), as the exported
// class-object lookup hands them out.
#include "control/module/kestrin_web_ctrl.h"
#include "platform/com/unknown.h"

namespace control::module {

// Null for a class the library does not make.
platform::com::IClassFactory* FactoryFor(const platform::com::Guid& clsid);
// The lookup and unload test of the exports, over the factories and the live-object count.
platform::com::HResult GetClassObject(const platform::com::Guid& clsid,
                                      const platform::com::Guid& iid, void** out);
platform::com::HResult CanUnloadNow();
// How the control factory makes its video window (tests give fakes).
void SetVideoWindowFactory(VideoWindowFactory factory);

}  // namespace control::module
