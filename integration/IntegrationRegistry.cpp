/*
 * Supplies the standard places of the integration directory and its catalogue, and the registry
 * used by objects made without one. The stand-alone registry answers both places through the free
 * functions here and finds no integration. Default() reads the installed pointer at each call, so
 * an installation takes effect from the next call on.
 */
#include "integration/IntegrationRegistry.h"

#include "platform/path/Path.h"

namespace integration_registry {
namespace {

class StandaloneRegistry final : public IIntegrationRegistry {
 public:
  CIntegration* FindIntegration(const std::string&) override { return nullptr; }
  CIntegration* FindIntegrationByBaseName(const std::string&) override { return nullptr; }
  std::string IntegrationDirectory() override { return StandardIntegrationDirectory(); }
  std::string CatalogueFileName() override { return StandardCatalogueFileName(); }
};

// Constant-initialised, so that an installation made while the program's
// globals are built finds it in place.
constinit IIntegrationRegistry* g_installed = nullptr;

}  // namespace

std::string StandardIntegrationDirectory() {
  const std::string relative = platform::path::Join("..", "Integrations");
  const std::string executable = platform::path::HostExecutablePath();
  // Without an executable path the result stays relative and so depends on the working directory.
  if (executable.empty()) return relative;
  return platform::path::CutAfterLastSeparator(executable) + relative;
}

std::string StandardCatalogueFileName() {
  return platform::path::Join(StandardIntegrationDirectory(), "IntegrationGUIDS.xml");
}

IIntegrationRegistry& Standalone() {
  static StandaloneRegistry registry;
  return registry;
}

IIntegrationRegistry& Default() { return g_installed != nullptr ? *g_installed : Standalone(); }

// Keeps only the pointer, so the registry must outlive its use; null brings Standalone() back.
void InstallDefault(IIntegrationRegistry* registry) { g_installed = registry; }

}  // namespace integration_registry
