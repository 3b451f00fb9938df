// The four entry points of libkestrin_web.so. Loading the library needs no socket start-up on
// Linux; every socket sends with MSG_NOSIGNAL, so the host's SIGPIPE handling is left alone.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "control/module/class_factories.h"
#include "control/module/live_video_window.h"
#include "control/module/registration.h"
#include "platform/com/module_exports.h"

namespace com = platform::com;

namespace {

// The library's own file, as a container must find it again.
std::string LibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) com::HResult DllGetClassObject(const com::Guid* clsid,
                                                                      const com::Guid* iid,
                                                                      void** out) {
    if (clsid == nullptr || iid == nullptr) {
        return com::kEPointer;
    }
    // Every control this library makes plays through the live-view window.
    static const bool liveWindow =
        (control::module::SetVideoWindowFactory(&control::module::MakeLiveVideoWindow), true);
    (void)liveWindow;
    return control::module::GetClassObject(*clsid, *iid, out);
}

__attribute__((visibility("default"))) com::HResult DllCanUnloadNow() {
    return control::module::CanUnloadNow();
}

__attribute__((visibility("default"))) com::HResult DllRegisterServer() {
    return control::module::RegisterInFile(com::RegistryFile::DefaultPath(), LibraryPath());
}

__attribute__((visibility("default"))) com::HResult DllUnregisterServer() {
    return control::module::UnregisterInFile(com::RegistryFile::DefaultPath());
}

}  // extern "C"
