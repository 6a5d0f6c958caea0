/*
 * Keeps the host executable's path and does the text work on paths. A path set by the host lies in
 * one string guarded by a mutex and wins while it is not empty; otherwise the path read from the
 * system is used. Of the text functions, only CanonicalPath looks at the file system.
 */
#include "platform/path/Path.h"

#include <filesystem>
#include <mutex>

#include "platform/path/ExecutablePath.h"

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
    // The copy to return is made under the lock, which is let go before the system is asked.
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (!OverridePath().empty()) return OverridePath();
  }
  // The executable of a running process does not change, so it is read once.
  static const std::string executable = ReadExecutablePath();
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
  // "/a/" and "/b" give "/a/b", but an empty directory leaves "/b" as it is.
  if (!name.empty() && name.front() == kSeparator && !result.empty()) name.remove_prefix(1);
  result += name;
  return result;
}

std::string FileNamePart(std::string_view path) {
  const std::size_t at = path.rfind(kSeparator);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error || canonical.empty() ? path : canonical.lexically_normal().string();
}

std::string ExecutableFileName(std::string_view baseName) {
  std::string result(baseName);
  result += kExecutableSuffix;
  return result;
}

}  // namespace platform::path
