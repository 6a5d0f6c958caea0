/*
 * Serves the host executable's path and splits and joins paths as text. Setting and reading the
 * override share one mutex, and clearing it brings back the path that was read from /proc/self/exe
 * and kept. The text functions work on their arguments alone.
 */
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
    // A result that fills the buffer may have been cut short, so it becomes an empty path, which
    // is then kept for the life of the process.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::string();
    return std::string(buffer, static_cast<std::size_t>(n));
  }();
  return executable;
}

void SetHostExecutablePath(std::string path) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverridePath() = std::move(path);
}

std::string CutAfterLastSeparator(std::string_view path) {
  const std::size_t at = path.rfind(kSeparator);
  if (at == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, at + 1));
}

std::string Join(std::string_view directory, std::string_view name) {
  std::string result(directory);
  if (!result.empty() && result.back() != kSeparator) result += kSeparator;
  // Only one leading separator is dropped, so "/a" and "//b" give "/a//b".
  if (!name.empty() && name.front() == kSeparator && !result.empty()) name.remove_prefix(1);
  result += name;
  return result;
}

std::string ExecutableFileName(std::string_view baseName) {
  std::string result(baseName);
  result += kExecutableSuffix;
  return result;
}

}  // namespace platform::path
