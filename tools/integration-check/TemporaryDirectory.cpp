#include "tools/integration-check/TemporaryDirectory.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace integration_check {

bool MakeTemporaryDirectory(std::string* path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return false;
  std::random_device random;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const fs::path candidate =
        base / ("integration-check-" + std::to_string(random()) + "-" + std::to_string(random()));
    // create_directory is false for a directory that exists already: the
    // name is then taken by someone else, and another is tried.
    if (fs::create_directory(candidate, ec) && !ec) {
      *path = candidate.string();
      return true;
    }
  }
  return false;
}

void RemoveTemporaryDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace integration_check
