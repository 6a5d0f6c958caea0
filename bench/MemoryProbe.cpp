// The memory probe: a host process that starts the library in a prepared
// host tree (discovery, then the load of its configuration file) and reports
// its peak resident memory, so that the figure is that of a process that did
// nothing else. Linked with the shared library as a host is.
//
//   integration-bench-memory ROOT TEXT-SCANNER-MODULE
//
// ROOT holds bin/, Integrations/ (component modules, the updater and
// Integrations.xml) and Security/. The probe registers every module of
// Integrations/ and the text scanner in ROOT/Registry, builds the manager,
// takes its peak resident memory and then prints, one "name=value" per line:
// devices (how many were loaded), field_bytes (the lengths of the text
// fields the load filled in every device: name, instance name, type,
// connection, deck position, setup), message_boxes, resident_before_bytes
// (resident memory before the manager is built: code and libraries) and
// peak_resident_bytes.
// Exit code 0 when it ran.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>

#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"
#include "platform/com/Registry.h"
#include "platform/path/Path.h"
#include "platform/ui/MessageBox.h"

namespace {

// A "Vm...:" figure of /proc/self/status in bytes: VmHWM is the peak
// resident memory, VmRSS the resident memory now.
std::uint64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      std::istringstream fields(line.substr(field.size()));
      std::uint64_t kilobytes = 0;
      fields >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: integration-bench-memory ROOT TEXT-SCANNER-MODULE\n");
    return 2;
  }
  const std::string root = argv[1];
  platform::path::SetHostExecutablePath(root + "/bin/host");
  ::setenv("INTEGRATIONS_COM_REGISTRY", (root + "/Registry").c_str(), 1);
  ::setenv("ORQEXTAPP_SETTINGS", (root + "/Security/EnhancedSecurity.ini").c_str(), 1);
  std::uint64_t boxes = 0;
  platform::ui::SetMessageBoxHandler(
      [&boxes](platform::ui::MessageBoxStyle, const std::string& text) {
        ++boxes;
        std::fprintf(stderr, "message box: %s\n", text.c_str());
      });

  if (FAILED(platform::com::RegisterModule(argv[2]))) {
    std::fprintf(stderr, "cannot register %s\n", argv[2]);
    return 1;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/Integrations", ec)) {
    if (entry.path().extension() == ".so" &&
        FAILED(platform::com::RegisterModule(entry.path().string()))) {
      std::fprintf(stderr, "cannot register %s\n", entry.path().c_str());
      return 1;
    }
  }

  const std::uint64_t before = StatusBytes("VmRSS:");
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  const std::uint64_t peak = StatusBytes("VmHWM:");

  // Counted through the lists that leave the devices as they are.
  std::list<CIntegration*> integrations;
  manager->GetIntegrationList(integrations);
  std::size_t count = 0;
  std::uint64_t fieldBytes = 0;
  for (CIntegration* integration : integrations) {
    std::list<CIntegrationDevice*> devices;
    manager->GetDeviceList(integration->GetType(), devices);
    for (CIntegrationDevice* device : devices) {
      ++count;
      fieldBytes += device->GetName().size() + device->GetInstanceName().size() +
                    device->GetIntegrationType().size() + device->GetConnection().size() +
                    device->GetDeckPlate().size() + device->GetSetupInfo().size();
    }
  }
  std::printf(
      "devices=%zu\nfield_bytes=%llu\nmessage_boxes=%llu\nresident_before_bytes=%llu\n"
      "peak_resident_bytes=%llu\n",
      count, static_cast<unsigned long long>(fieldBytes), static_cast<unsigned long long>(boxes),
      static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak));
  return 0;
}
