/*
 * Chooses the directory for the state files, from the environment or from the module's own path.
 */
#include "components/simulated/DeviceState.h"

#include <optional>

#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/path/Path.h"

namespace simulated {

std::string StateDirectory() {
  const std::optional<std::string> configured =
      platform::environment::Find("SIMULATED_INTEGRATIONS_STATE");
  if (configured && !configured->empty()) return *configured;
  // A function's own address identifies the module it is linked into, not the host process.
  const std::string module =
      platform::com::ModulePathOf(reinterpret_cast<const void*>(&StateDirectory));
  return platform::path::CutAfterLastSeparator(module) + "SimulatedState";
}

}  // namespace simulated
