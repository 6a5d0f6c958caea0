#pragma once

// Internal to the platform runtime: the class registry's answers for the
// runtime's hot paths, without copying records. CLSIDFromProgID and
// CoCreateInstance run for every reply a component sends (each reply parser
// creates its own text scanner), so these answer from memory with no system
// call and no allocation while the registry directory is unchanged.

#include <string>
#include <string_view>

#include "platform/com/Com.h"

namespace platform::com::registry_cache {

// The class registered under `progId` (exact, case-sensitive). False when
// there is none.
bool FindClsid(std::string_view progId, CLSID* clsid);

// The class object entry point of the module registered for `clsid`. The
// module is loaded on the first request; the entry is then remembered with
// the record until the registry changes. REGDB_E_CLASSNOTREG when the class
// is not registered, otherwise what LoadClassObjectEntry answers.
HRESULT FindClassEntry(const CLSID& clsid, DllGetClassObjectFunction* entry);

// Loads the module at `modulePath` (it stays loaded) and finds its exported
// DllGetClassObject. CO_E_DLLNOTFOUND when it cannot be loaded,
// CO_E_ERRORINDLL when it lacks the entry point. Defined by the runtime.
HRESULT LoadClassObjectEntry(const std::string& modulePath, DllGetClassObjectFunction* entry);

}  // namespace platform::com::registry_cache
