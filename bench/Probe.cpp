// The start-up probe: a host process that does one thing in a prepared host
// tree and ends, so that a benchmark can time a whole fresh process. Linked
// with the same libraries as integration-host.
//
//   integration-bench-probe register ROOT MODULE...   registers the modules
//   integration-bench-probe updater ROOT              runs the updater once
//   integration-bench-probe discover ROOT             builds the manager
//
// ROOT holds bin/, Integrations/, Registry/ and Security/; the probe takes
// ROOT/bin/host as its executable path and ROOT's registry and settings.
// Exit code 0 when the work was done (and, for discover, every component was
// registered and no message box shown), 1 when not, 2 for bad arguments.


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/ComponentModules.h"
#include "bench/RunDrained.h"
#include "manager/IntegrationManager.h"
#include "platform/com/Registry.h"
#include "platform/path/Path.h"
#include "platform/ui/MessageBox.h"


namespace {

// Runs the updater over the integration directory and drains its output, as
// a host has to. False when it cannot be run or fails.
bool RunUpdater(const std::string& directory) {
  return bench::RunDrained({directory + "/UpdateIntegrationGUIDs", directory});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: integration-bench-probe register|updater|discover ROOT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string root = argv[2];
  platform::path::SetHostExecutablePath(root + "/bin/host");
  ::setenv("INTEGRATIONS_COM_REGISTRY", (root + "/Registry").c_str(), 1);
  ::setenv("ORQEXTAPP_SETTINGS", (root + "/Security/EnhancedSecurity.ini").c_str(), 1);
  int boxes = 0;
  platform::ui::SetMessageBoxHandler([&boxes](platform::ui::MessageBoxStyle, const std::string& text) {
    ++boxes;
    std::fprintf(stderr, "message box: %s\n", text.c_str());
  });
  const std::string directory = root + "/Integrations";

  if (mode == "register") {
    for (int i = 3; i < argc; ++i) {
      if (FAILED(platform::com::RegisterModule(argv[i]))) {
        std::fprintf(stderr, "cannot register %s\n", argv[i]);
        return 1;
      }
    }
    return 0;
  }
  if (mode == "updater") return RunUpdater(directory) ? 0 : 1;
  if (mode == "discover") {
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    std::list<CIntegration*> integrations;
    manager->GetIntegrationList(integrations);
    if (integrations.size() != bench::ComponentModules(directory).size() || boxes != 0) {
      std::fprintf(stderr, "%zu integrations registered\n", integrations.size());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
