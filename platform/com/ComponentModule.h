#pragma once

// The COM entry points of a component module, for the module that defines
// them: a definition whose signature or calling convention differs from
// these does not compile. The runtime finds them by name when it loads the
// module; none of them may throw.

#include "platform/com/Com.h"

// Hands out the class factory of `clsid` as interface `riid`.
// CLASS_E_CLASSNOTAVAILABLE when the module does not serve the class.
COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
// Writes (or removes) the class records of every class the module serves.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer();
COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer();
// S_OK when no object or lock of the module is alive, S_FALSE otherwise.
// Optional: a module without it is never unloaded.
COMPONENT_EXPORT HRESULT COM_CALL DllCanUnloadNow();
