#pragma once
// What registering the library writes into the class registry and what unregistering removes:
// the type library, the control class and the property page class.
#include <string>

#include "platform/com/registry.h"
#include "platform/com/result.h"

namespace control::module {

// kSOk; kSelfRegETypeLib when the type library step fails (the classes are then not tried);
// kSelfRegEClass when a class step fails.
platform::com::HResult RegisterServer(platform::com::RegistryStore& store,
                                      const std::string& libraryPath);
// The same codes; the type library step fails when it is not registered.
platform::com::HResult UnregisterServer(platform::com::RegistryStore& store);

// Load, change and save the registry file at path under its lock; nothing is written unless
// every step succeeded.
platform::com::HResult RegisterInFile(const std::string& registryPath,
                                      const std::string& libraryPath);
platform::com::HResult UnregisterInFile(const std::string& registryPath);

}  // namespace control::module
