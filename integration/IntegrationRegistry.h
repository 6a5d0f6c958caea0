#pragma once

// What the proxies and the devices ask of the manager that owns them: the
// registered proxy of a type, the integration directory and the catalogue
// in it. An interface, so that integration/ and devices/ depend on nothing
// above them: the manager hands its registry to each proxy and device it
// creates (manager/IntegrationRegistry.h), a test hands one of its own.
//
// A proxy or device made without one (by a host through the constructors
// that take none) uses the default registry: the manager's, which the
// manager installs when the program holds it (every program that links the
// library), otherwise a registry that stands alone: it finds no other
// integration, and its integration directory and catalogue are the standard
// ones beside the host executable, the same the manager uses.
//
// All calls come from one thread, the host's user-interface thread.

#include <string>

class CIntegration;

class IIntegrationRegistry {
 public:
  // The proxy registered under `integrationType`, or the first one (by type)
  // whose base name is `baseName`; null when there is none. The registry
  // keeps ownership.
  virtual CIntegration* FindIntegration(const std::string& integrationType) = 0;
  virtual CIntegration* FindIntegrationByBaseName(const std::string& baseName) = 0;
  // The directory of the installed integrations and the catalogue file in it
  // (IntegrationGUIDS.xml).
  virtual std::string IntegrationDirectory() = 0;
  virtual std::string CatalogueFileName() = 0;

 protected:
  ~IIntegrationRegistry() = default;
};

namespace integration_registry {

// "../Integrations" beside the host executable's directory (with the
// platform's separator), and the catalogue file in it.
std::string StandardIntegrationDirectory();
std::string StandardCatalogueFileName();

// The registry that finds nothing.
IIntegrationRegistry& Standalone();

// The registry of a proxy or device made without one: the installed one,
// else Standalone(). The manager installs its own while the program starts
// (before main), and nothing else does.
IIntegrationRegistry& Default();
void InstallDefault(IIntegrationRegistry* registry);

}  // namespace integration_registry
