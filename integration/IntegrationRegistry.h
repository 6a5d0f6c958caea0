#pragma once

// What the proxies and the devices ask of the manager that owns them: the
// registered proxy of a type, the integration directory and the catalogue
// in it. Declared here and implemented by the manager
// (manager/IntegrationRegistry.cpp), so that integration/ and devices/ do
// not include the manager and includes point one way, down.
//
// Each call reaches the one manager and builds it on first use. A call made
// while the manager is being built (a proxy's type query during discovery)
// reaches the manager under construction and sees the proxies registered so
// far. All calls come from one thread, the host's user-interface thread.

#include <string>

class CIntegration;

namespace integration_registry {

// The proxy registered under `integrationType`, or the first one (by type)
// whose base name is `baseName`; null when there is none. The manager keeps
// ownership.
CIntegration* FindIntegration(const std::string& integrationType);
CIntegration* FindIntegrationByBaseName(const std::string& baseName);

// The directory of the installed integrations and the catalogue file in it
// (IntegrationGUIDS.xml).
std::string IntegrationDirectory();
std::string CatalogueFileName();

}  // namespace integration_registry
