#pragma once

// How a component module describes its entries of the component catalogue.
//
// The catalogue updater loads every module installed in the integration
// directory and calls the module's exported function
//
//   int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
//                                        void* context);
//
// which calls `callback(context, &entry)` once per integration class that
// the module serves, in the order the catalogue should list them, and
// returns the number of entries it described, or a negative result code when
// it cannot describe itself. The entry and every text it points to need to
// stay valid only during the callback; the updater copies them.
//
// Texts are zero-terminated UTF-8. The updater writes the module's own file
// name as the entry's component file, so a module never names its path.
//
// Plain C types only: the function and the entry are a binary contract that
// does not depend on the compiler's C++ ABI.

#include <stdint.h>

#include "platform/Export.h"

// The exported function's name, for the updater's symbol look-up.
#define INTEGRATION_CATALOGUE_FUNCTION "DescribeIntegrationCatalogue"

extern "C" {

struct IntegrationCatalogueEntry {
  // sizeof(IntegrationCatalogueEntry) as the module was built; later
  // versions only append fields, so the updater reads what the size covers.
  uint32_t size;
  // Program identifier of the integration component. Required.
  const char* progId;
  // Interface identifier of its integration interface, "{8-4-4-4-12}".
  // Required.
  const char* iid;
  // Program and interface identifiers of the assembly change interface, or
  // null (written as "none") when the component has none.
  const char* assemblyChangeProgId;
  const char* assemblyChangeIid;
  // Capabilities: non-zero means supported.
  int32_t preErrorActionSupported;
  int32_t postErrorActionSupported;
  int32_t getErrorResponseOptionsSupported;
};

typedef void (*IntegrationCatalogueCallback)(void* context,
                                             const struct IntegrationCatalogueEntry* entry);

typedef int32_t (*DescribeIntegrationCatalogueFunction)(IntegrationCatalogueCallback callback,
                                                        void* context);

}  // extern "C"

// The declaration a component module defines (COMPONENT_EXPORT makes it
// visible from the module).
COMPONENT_EXPORT int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                      void* context);
