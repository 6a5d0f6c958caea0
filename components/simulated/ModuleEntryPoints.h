#pragma once

// The bodies of a simulated module's exported entry points, for the model
// the module defines (ModuleModel). The module itself only forwards to them,
// so that every exported function lives in the module's own object file.

#include <cstdint>

#include "integration/CatalogueDescription.h"
#include "platform/com/Com.h"

namespace simulated {

// The class factory of the integration class or, for a model with assembly
// change, of the assembly change class; CLASS_E_CLASSNOTAVAILABLE otherwise.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);
// Records (removes) both classes in the class registry, with the module's
// own path.
HRESULT RegisterClasses();
HRESULT UnregisterClasses();
// Describes the module's one catalogue entry.
std::int32_t DescribeCatalogue(IntegrationCatalogueCallback callback, void* context);

}  // namespace simulated
