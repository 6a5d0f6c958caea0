#include "platform/path/Path.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace platform::path {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}
std::string& OverridePath() {
  static std::string p;
  return p;
}

}  // namespace

std::string HostExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (!OverridePath().empty()) return OverridePath();
  }
  // The executable of a running process does not change, so it is read once.
  static const std::string executable = [] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::string();
    return std::string(buffer, static_cast<std::size_t>(n));
  }();
  return executable;
}

void SetHostExecutablePath(std::string path) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverridePath() = std::move(path);
}

}  // namespace platform::path
