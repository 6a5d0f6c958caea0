#pragma once

// One catalogue entry the probe checks.

#include <cstdint>
#include <optional>
#include <string>

namespace integration_check::probe {

// As the module's catalogue function, its description file or the command
// line gives it.
struct CatalogueEntry {
  std::string progId;
  std::string iid;
  std::optional<std::string> assemblyChangeProgId;  // none: no assembly change
  std::string assemblyChangeIid;
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;
  std::uint32_t size = 0;  // the catalogue function's entry size; 0 for other sources
};

}  // namespace integration_check::probe
