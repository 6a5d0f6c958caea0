/*
 * Forwards free functions to the integration manager: lookups go through its singleton, paths
 * through its static methods.
 */
#include "integration/IntegrationRegistry.h"

#include "manager/IntegrationManager.h"

namespace integration_registry {

// The match is exact and case-sensitive; null when no integration has this type.
CIntegration* FindIntegration(const std::string& integrationType) {
  return CIntegrationManager::GetSingleton()->FindIntegration(integrationType);
}

CIntegration* FindIntegrationByBaseName(const std::string& baseName) {
  return CIntegrationManager::GetSingleton()->FindIntegrationByBaseName(baseName);
}

// Follows the host executable's path: /opt/lab/bin/host gives /opt/lab/bin/../Integrations.
std::string IntegrationDirectory() { return CIntegrationManager::GetIntegrationDirectory(); }

std::string CatalogueFileName() { return CIntegrationManager::GetIntegrationGuidFileName(); }

}  // namespace integration_registry
