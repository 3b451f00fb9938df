/*
 * Writes and removes the registry entries that let a container find this library: its type
 * library, its dispatch and event interfaces, the control class and the property page class, each
 * with its ProgID. Each register step is a chain of `Set` calls joined by `&&`, so the first
 * failing `Set` skips the rest, while values already set stay in the store. `RegisterServer` runs
 * the type library step first and the class steps only after it. `UnregisterServer` deletes whole
 * trees and then checks that both class keys are gone. `RegisterInFile` and `UnregisterInFile`
 * wrap either one in a lock, load, change and save cycle, and save only when the change succeeded.
 */
#include "control/module/registration.h"

#include <filesystem>

#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_type_info.h"

namespace control::module {

namespace com = platform::com;

namespace {

// The version is the subkey under the type library key and the Version value of the interfaces and
// the control class; `UnregisterServer` probes the same subkey, so both sides must use this one
// constant.
const std::string kVersion = "1.0";

// Builds keys such as "CLSID\" followed by the GUID's string form; the interface and type library
// keys follow the same pattern.
std::string ClassKey(const com::Guid& clsid) {
    return "CLSID\\" + com::GuidToString(clsid);
}
std::string TypeLibKey() {
    return "TypeLib\\" + com::GuidToString(kLibId);
}
std::string InterfaceKey(const com::Guid& iid) {
    return "Interface\\" + com::GuidToString(iid);
}

// `ok` turns false at the first failed `Set` and then stays false, because `&&` skips every later
// `Set`, including those in the loop. HELPDIR gets the library's folder: for "/opt/k/lib.so" that
// is "/opt/k".
bool RegisterTypeLib(com::RegistryStore& store, const std::string& libraryPath) {
    const std::string lib = TypeLibKey() + "\\" + kVersion;
    const std::string folder = std::filesystem::path(libraryPath).parent_path().string();
    bool ok = store.Set(lib, "@", kTypeLibName) &&
              store.Set(lib + "\\0\\linux64", "@", libraryPath) &&
              store.Set(lib + "\\FLAGS", "@", "2") && store.Set(lib + "\\HELPDIR", "@", folder) &&
              store.Set(lib, "HelpFile", kTypeLibHelpFile);
    // Both the dispatch and the event interface point back at this library id and version, so a
    // container can resolve either one to its type information.
    for (const com::InterfaceInfo* info : {&KestrinWebDispatchInfo(), &KestrinWebEventInfo()}) {
        const std::string key = InterfaceKey(info->iid);
        ok = ok && store.Set(key, "@", info->name) &&
             store.Set(key + "\\TypeLib", "@", com::GuidToString(kLibId)) &&
             store.Set(key + "\\TypeLib", "Version", kVersion);
    }
    return ok;
}

// Writes the mapping both ways, from ProgID to CLSID and from CLSID to ProgID, along with the
// server path and threading model; the chain stops at the first failed `Set`.
bool RegisterControlClass(com::RegistryStore& store, const std::string& libraryPath) {
    const std::string clsid = com::GuidToString(kClsidKestrinWeb);
    const std::string key = ClassKey(kClsidKestrinWeb);
    return store.Set(kProgIdControl, "@", kControlTypeName) &&
           store.Set(std::string(kProgIdControl) + "\\CLSID", "@", clsid) &&
           store.Set(key, "@", kControlTypeName) &&
           store.Set(key + "\\ProgID", "@", kProgIdControl) &&
           store.Set(key + "\\InprocServer32", "@", libraryPath) &&
           store.Set(key + "\\InprocServer32", "ThreadingModel", "Apartment") &&
           store.Set(key + "\\Control", "@", "") &&
           store.Set(key + "\\ToolboxBitmap32", "@", libraryPath + ", 1") &&
           store.Set(key + "\\MiscStatus", "@", "0") &&
           store.Set(key + "\\MiscStatus\\1", "@", std::to_string(kMiscStatus)) &&
           store.Set(key + "\\TypeLib", "@", com::GuidToString(kLibId)) &&
           store.Set(key + "\\Version", "@", kVersion);
}

// The page class gets the same two-way mapping and server entry, but no Control, bitmap,
// MiscStatus or type library keys.
bool RegisterPageClass(com::RegistryStore& store, const std::string& libraryPath) {
    const std::string key = ClassKey(kClsidKestrinWebPropPage);
    return store.Set(kProgIdPropPage, "@", kPropPageTypeName) &&
           store.Set(std::string(kProgIdPropPage) + "\\CLSID", "@",
                     com::GuidToString(kClsidKestrinWebPropPage)) &&
           store.Set(key, "@", kPropPageTypeName) &&
           store.Set(key + "\\InprocServer32", "@", libraryPath) &&
           store.Set(key + "\\InprocServer32", "ThreadingModel", "Apartment");
}

}  // namespace

// An empty path counts as a type library failure before anything is written. The page class is
// tried only after the control class succeeded.
com::HResult RegisterServer(com::RegistryStore& store, const std::string& libraryPath) {
    if (libraryPath.empty() || !RegisterTypeLib(store, libraryPath)) {
        return com::kSelfRegETypeLib;
    }
    if (!RegisterControlClass(store, libraryPath) || !RegisterPageClass(store, libraryPath)) {
        return com::kSelfRegEClass;
    }
    return com::kSOk;
}

com::HResult UnregisterServer(com::RegistryStore& store) {
    const std::string lib = TypeLibKey() + "\\" + kVersion;
    // Without the versioned type library key there is taken to be nothing to remove, so the call
    // fails before deleting anything.
    if (!store.KeyExists(lib)) {
        return com::kSelfRegETypeLib;
    }
    // Deleting the unversioned key removes every version beneath it. Return values of `DeleteTree`
    // are ignored, and success is judged afterwards by `KeyExists`, for the two class keys only.
    store.DeleteTree(TypeLibKey());
    store.DeleteTree(InterfaceKey(kIidDKestrinWeb));
    store.DeleteTree(InterfaceKey(kIidDKestrinWebEvents));
    // Classes already gone count as removed.
    store.DeleteTree(ClassKey(kClsidKestrinWeb));
    store.DeleteTree(kProgIdControl);
    store.DeleteTree(ClassKey(kClsidKestrinWebPropPage));
    store.DeleteTree(kProgIdPropPage);
    if (store.KeyExists(ClassKey(kClsidKestrinWeb)) ||
        store.KeyExists(ClassKey(kClsidKestrinWebPropPage))) {
        return com::kSelfRegEClass;
    }
    return com::kSOk;
}

namespace {

// `RegistryFile` is handed to `change` as a `RegistryStore&`, so the same register and unregister
// code runs against a file.
template <class Change>
com::HResult EditFile(const std::string& registryPath, Change change) {
    if (registryPath.empty()) {
        return com::kSelfRegETypeLib;
    }
    // The lock is constructed before the file, so it is destroyed after it; `Save` therefore
    // always runs while the lock is still held.
    com::RegistryLock lock(registryPath);
    com::RegistryFile file(registryPath);
    // Failing to take the lock or to load the file is reported as a type library failure, and
    // nothing is changed.
    if (!lock.Held() || !file.Load()) {
        return com::kSelfRegETypeLib;
    }
    const com::HResult r = change(file);
    // A failed change returns without calling `Save`, so the file on disk keeps what was loaded,
    // even though the in-memory store may hold partial writes.
    if (com::Failed(r)) {
        return r;
    }
    // The classes are what a container looks up: a registry left unwritten fails their step.
    return file.Save() ? com::kSOk : com::kSelfRegEClass;
}

}  // namespace

// The lambda captures `libraryPath` by reference; this is sound because `EditFile` calls it before
// returning.
com::HResult RegisterInFile(const std::string& registryPath, const std::string& libraryPath) {
    return EditFile(registryPath,
                    [&](com::RegistryStore& store) { return RegisterServer(store, libraryPath); });
}

com::HResult UnregisterInFile(const std::string& registryPath) {
    return EditFile(registryPath,
                    [](com::RegistryStore& store) { return UnregisterServer(store); });
}

}  // namespace control::module
