/*
 * Reads the path from the link /proc/self/exe.
 */
#include <unistd.h>

#include <climits>

#include "platform/path/ExecutablePath.h"

namespace platform::path {

std::string ReadExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink cuts silently, so a completely filled buffer counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace platform::path
