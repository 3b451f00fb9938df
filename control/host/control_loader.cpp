/*
 * Turns a page's classid into a scripted control object and keeps each library it opens for the
 * loader's lifetime. Create reads the class registry anew on each call and resolves the classid to
 * a class identity and a library path. It loads that library once through Load's path-keyed map
 * and asks its class factory for an instance. It returns the instance's dispatch interface only
 * after the object accepts the untrusted-caller option for that interface. Every failure stops the
 * chain and leaves a message in Made::error.
 */
#include "control/host/control_loader.h"

#include <dlfcn.h>

#include <cctype>

#include "platform/com/object_safety.h"
#include "platform/com/registry.h"

namespace control::host {

namespace com = platform::com;

namespace {

std::string Trimmed(const std::string& s) {
    // Example: "  x \n" gives "x"; a string of only spaces, tabs and line ends gives an empty one.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// "clsid:XXXXXXXX-..." (braces optional) names the class; anything else is a ProgID.
std::string ClassText(const std::string& classid) {
    const std::string t = Trimmed(classid);
    // The prefix matches in any case, "CLSID:{...}" included, and only with text after it:
    // "clsid:" alone comes back whole and is looked up as a ProgID.
    if (t.size() > 6) {
        std::string prefix = t.substr(0, 6);
        for (char& c : prefix) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (prefix == "clsid:") {
            return Trimmed(t.substr(6));
        }
    }
    return t;
}

}  // namespace

ControlLoader::~ControlLoader() {
    // A library that exports no unload check, or that answers anything but kSOk, stays loaded.
    for (auto& [path, lib] : m_libraries) {
        if (lib.canUnloadNow != nullptr && lib.canUnloadNow() == com::kSOk) {
            dlclose(lib.handle);
        }
    }
}

const ControlLoader::Library* ControlLoader::Load(const std::string& path, std::string& error) {
    // Each path is opened once; the returned pointer stays valid because std::map does not move
    // its nodes as others are added. A failed load is not remembered, so a later Create tries it
    // again.
    if (const auto it = m_libraries.find(path); it != m_libraries.end()) {
        return &it->second;
    }
    // RTLD_NOW resolves every symbol at load, so a library with a missing dependency fails here
    // rather than during a call; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    Library lib;
    lib.handle = handle;
    lib.getClassObject =
        reinterpret_cast<com::DllGetClassObjectFn>(dlsym(handle, com::kDllGetClassObject));
    lib.canUnloadNow =
        reinterpret_cast<com::DllCanUnloadNowFn>(dlsym(handle, com::kDllCanUnloadNow));
    // The class-object export is required; the unload check may be absent.
    if (lib.getClassObject == nullptr) {
        dlclose(handle);
        error = path + " exports no " + com::kDllGetClassObject;
        return nullptr;
    }
    return &m_libraries.emplace(path, lib).first->second;
}

ControlLoader::Made ControlLoader::Create(const std::string& classid) {
    Made made;
    com::RegistryFile registry(m_registryPath);
    if (!registry.Load()) {
        made.error = "the class registry " + m_registryPath + " cannot be read";
        return made;
    }
    const std::string name = ClassText(classid);
    const auto clsid = com::ResolveClass(registry, name);
    if (!clsid) {
        made.error = "no control is registered for classid \"" + classid + "\"";
        return made;
    }
    const auto path = com::InprocServerPath(registry, *clsid);
    if (!path || path->empty()) {
        made.error = "control " + com::GuidToString(*clsid) + " names no library";
        return made;
    }
    const Library* lib = Load(*path, made.error);
    if (lib == nullptr) {
        return made;
    }
    com::ComPtr<com::IClassFactory> factory;
    if (com::Failed(lib->getClassObject(&*clsid, &com::kIidClassFactory, factory.PutVoid())) ||
        !factory) {
        made.error = *path + " does not make class " + com::GuidToString(*clsid);
        return made;
    }
    com::ComPtr<com::IUnknown> object;
    if (com::Failed(factory->CreateInstance(nullptr, com::kIidUnknown, object.PutVoid())) ||
        !object) {
        made.error = "control " + com::GuidToString(*clsid) + " could not be created";
        return made;
    }
    // Scripted only when it declares itself safe for an untrusted caller.
    auto safety = com::QueryAs<com::IObjectSafety>(object.Get(), com::kIidObjectSafety);
    if (!safety ||
        com::Failed(safety->SetInterfaceSafetyOptions(
            com::kIidDispatch, com::kSafeForUntrustedCaller, com::kSafeForUntrustedCaller))) {
        made.error = "control " + com::GuidToString(*clsid) +
                     " is not marked safe for scripting; it is not scripted";
        return made;
    }
    made.control = com::QueryAs<com::IDispatch>(object.Get(), com::kIidDispatch);
    if (!made.control) {
        made.error = "control " + com::GuidToString(*clsid) + " has no script interface";
    }
    return made;
}

}  // namespace control::host
