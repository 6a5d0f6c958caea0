// The exported entry points every simulated module has, compiled into each
// module (an export in the shared static helper would not be linked in): they
// forward to the shared code, which serves the module's own model.

#include <cstdint>

#include "components/simulated/ModuleEntryPoints.h"
#include "platform/Export.h"

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return simulated::GetClassObject(clsid, riid, object);
}
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() { return simulated::RegisterClasses(); }
COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() { return simulated::UnregisterClasses(); }
COMPONENT_EXPORT std::int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                           void* context) {
  return simulated::DescribeCatalogue(callback, context);
}
