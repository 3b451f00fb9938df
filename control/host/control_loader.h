#pragma once
// Makes a registered control the way a browser does: classid (a "clsid:" identity or a ProgID)
// through the class registry to its library, dlopen, the class factory, then the control's
// declaration that it is safe for scripting. A control that does not declare it is refused.
#include <map>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/com/module_exports.h"

namespace control::host {

class ControlLoader {
public:
    explicit ControlLoader(std::string registryPath) : m_registryPath(std::move(registryPath)) {}
    // Unloads every library that says it may go.
    ~ControlLoader();
    ControlLoader(const ControlLoader&) = delete;
    ControlLoader& operator=(const ControlLoader&) = delete;

    struct Made {
        platform::com::ComPtr<platform::com::IDispatch> control;
        std::string error;  // set when control is null
    };
    Made Create(const std::string& classid);

private:
    struct Library {
        void* handle = nullptr;
        platform::com::DllGetClassObjectFn getClassObject = nullptr;
        platform::com::DllCanUnloadNowFn canUnloadNow = nullptr;
    };
    const Library* Load(const std::string& path, std::string& error);

    std::string m_registryPath;
    std::map<std::string, Library> m_libraries;
};

}  // namespace control::host
