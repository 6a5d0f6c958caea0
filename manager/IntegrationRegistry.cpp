#include "manager/IntegrationRegistry.h"

#include "manager/IntegrationManager.h"

namespace {

class Registry final : public IIntegrationRegistry {
 public:
  CIntegration* FindIntegration(const std::string& integrationType) override {
    return CIntegrationManager::GetSingleton()->FindIntegration(integrationType);
  }
  CIntegration* FindIntegrationByBaseName(const std::string& baseName) override {
    return CIntegrationManager::GetSingleton()->FindIntegrationByBaseName(baseName);
  }
  std::string IntegrationDirectory() override {
    return CIntegrationManager::GetIntegrationDirectory();
  }
  std::string CatalogueFileName() override {
    return CIntegrationManager::GetIntegrationGuidFileName();
  }
};

}  // namespace

IIntegrationRegistry& ManagerRegistry() {
  static Registry registry;
  return registry;
}

namespace {

// Proxies and devices that a host makes itself find the manager's
// integrations, as those the manager makes do.
[[maybe_unused]] const bool kInstalledAsDefault =
    (integration_registry::InstallDefault(&ManagerRegistry()), true);

}  // namespace
