#pragma once

// The class registry: which module serves which class, and under which
// program identifier. One small file per registered class in the registry
// directory; look-ups are answered from memory and re-read when the
// directory changes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace platform::com {

struct ClassRegistration {
  std::string progId;
  CLSID clsid{};
  std::string modulePath;  // absolute path of the shared object ("." and ".." resolved)
};

// The directory named by INTEGRATIONS_COM_REGISTRY, or, when that is unset or
// empty, the host executable's directory followed by "../Registry".
PLATFORM_API std::string RegistryDirectory();

// Records a class, replacing any earlier record of the same class identifier
// or the same program identifier. Creates the directory when needed; the
// record file is replaced atomically. REGDB_E_WRITEREGDB when it cannot be
// written. A module that lies in the tree holding the registry directory
// (the directory's parent) is recorded relative to the directory
// ("../Integrations/Hotel.so"), so a copied or moved tree runs its own
// modules; look-ups always answer absolute paths.
PLATFORM_API HRESULT RegisterClassRecord(const ClassRegistration& registration);

// Removes the record of one class. S_OK also when there was none.
PLATFORM_API HRESULT UnregisterClassRecord(const CLSID& clsid);

// Finds a record by program identifier (exact, case-sensitive) or by class.
PLATFORM_API bool FindClassByProgId(std::string_view progId, ClassRegistration* out);
PLATFORM_API bool FindClass(const CLSID& clsid, ClassRegistration* out);

// Every record, ordered by program identifier.
PLATFORM_API std::vector<ClassRegistration> ListClasses();

// The absolute path of the module (shared object or executable) that holds
// `address`; empty when it cannot be told. Components use it to register
// themselves.
PLATFORM_API std::string ModulePathOf(const void* address);

}  // namespace platform::com

namespace platform::com {

// Loads the module at `modulePath` (it stays loaded) and calls its exported
// DllRegisterServer / DllUnregisterServer. CO_E_DLLNOTFOUND when it cannot be
// loaded, CO_E_ERRORINDLL when it lacks the entry point, otherwise the
// entry point's result.
PLATFORM_API HRESULT RegisterModule(const std::string& modulePath);
PLATFORM_API HRESULT UnregisterModule(const std::string& modulePath);

// Why the last RegisterModule/UnregisterModule of this thread could not load
// the module (the loader's text); empty otherwise.
PLATFORM_API std::string LastModuleLoadError();

}  // namespace platform::com
