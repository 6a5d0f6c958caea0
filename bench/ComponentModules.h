#pragma once

// The component modules of an integration directory, in name order: what
// the start-up probe and its by-hand anchor both walk.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

inline std::vector<std::string> ComponentModules(const std::string& directory) {
  std::vector<std::string> modules;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    if (entry.path().extension() == ".so") modules.push_back(entry.path().string());
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

}  // namespace bench
