// A tiny host: builds the library's manager (discovery and the configuration
// load) and prints one line per installed integration, "type<TAB>base
// name<TAB>long display name<TAB>connections", then one line per configured
// device. Message boxes go to standard error. Exit code 0.

#include <cstdio>
#include <list>
#include <string>

#include "manager/IntegrationManager.h"
#include "platform/ui/MessageBox.h"

int main() {
  platform::ui::SetMessageBoxHandler([](platform::ui::MessageBoxStyle, const std::string& text) {
    std::fprintf(stderr, "[message] %s\n", text.c_str());
  });
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();

  std::list<CIntegration*> integrations;
  manager->GetIntegrationList(integrations);
  for (CIntegration* integration : integrations) {
    CStringArray connections;
    integration->GetConnectionList(connections);
    std::string joined;
    for (const std::string& connection : connections) {
      joined += (joined.empty() ? "" : ",") + connection;
    }
    std::printf("integration\t%s\t%s\t%s\t%s\n", integration->GetType().c_str(),
                integration->GetBaseName().c_str(), integration->GetLongDisplayName().c_str(),
                joined.c_str());
  }
  std::list<CIntegrationDevice*> devices;
  manager->GetDeviceList(devices);
  for (CIntegrationDevice* device : devices) {
    std::printf("device\t%s\t%s\n", device->GetInstanceName().c_str(),
                device->GetIntegrationType().c_str());
  }
  return 0;
}
