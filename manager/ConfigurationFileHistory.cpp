/*
 * Keeps earlier versions of a file as numbered files in one directory and trims the oldest of
 * them. The numbers in the file names are the only index: the directory is listed and its names
 * parsed afresh when versions are needed, so nothing is held between calls. Keep compares the
 * bytes with the highest number, writes them under the next number when they differ, and only then
 * deletes from the low end. Versions gives the same sorted numbers back as paths, while
 * RemoveLeftovers clears temporary files whose names begin with a version's name.
 */
#include "manager/ConfigurationFileHistory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "manager/IntegrationManager.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace configuration_history {
namespace {

constexpr int kDefaultLimit = 50;
constexpr std::size_t kDigits = 10;
constexpr char kSuffix[] = ".xml";

// The number of a version's file name, or 0 for a name that is not one.
unsigned long long VersionNumber(const std::string& name) {
  // sizeof counts the terminating null, hence the - 1: a version's name has exactly 10 + 4 = 14
  // characters.
  if (name.size() != kDigits + sizeof kSuffix - 1 || name.compare(kDigits, std::string::npos, kSuffix) != 0) {
    return 0;
  }
  unsigned long long number = 0;
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return number;
}

std::vector<unsigned long long> Numbers(const std::string& directory) {
  std::vector<unsigned long long> numbers;
  std::vector<std::string> names;
  platform::file::ListDirectory(directory, &names);
  for (const std::string& name : names) {
    if (const unsigned long long number = VersionNumber(name)) numbers.push_back(number);
  }
  // Keep and Versions rely on the ascending order: back() is the newest version, the front the
  // oldest.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::string VersionPath(const std::string& directory, unsigned long long number) {
  return platform::path::Join(directory, fmt::format("{:0{}}{}", number, kDigits, kSuffix));
}

}  // namespace

int Limit() {
  const auto value = platform::environment::Find("INTEGRATIONS_CONFIGURATION_HISTORY");
  if (!value || value->empty()) return kDefaultLimit;
  char* end = nullptr;
  const long limit = std::strtol(value->c_str(), &end, 10);
  // The whole value must parse: "12x" leaves end at the x and gives 50, as does "-1". A value of
  // 2000000 is cut to 1000000.
  if (*end != '\0' || limit < 0) return kDefaultLimit;
  return static_cast<int>(std::min<long>(limit, 1000000));
}

bool Keep(const std::string& directory, const std::string& bytes, int limit, std::string* reason) {
  if (limit <= 0) return true;
  if (!platform::file::CreateDirectories(directory)) {
    *reason = "cannot create the history directory " + directory;
    return false;
  }
  std::vector<unsigned long long> numbers = Numbers(directory);
  bool kept = false;
  if (!numbers.empty()) {
    std::string newest;
    // A newest version that cannot be read counts as different, so the bytes are written as a
    // further version.
    kept = platform::file::ReadRegularFile(VersionPath(directory, numbers.back()),
                                           CIntegrationManager::kMaxConfigurationBytes,
                                           &newest) == platform::file::ReadStatus::kRead &&
           newest == bytes;
  }
  if (!kept) {
    const unsigned long long next = numbers.empty() ? 1 : numbers.back() + 1;
    std::string error;
    if (!platform::file::ReplaceAtomically(VersionPath(directory, next), bytes, &error)) {
      *reason = "cannot keep the previous version in " + directory + ": " + error;
      return false;
    }
    numbers.push_back(next);
  }
  // Only once the newest version is safe are the oldest let go.
  const std::size_t keep = static_cast<std::size_t>(limit);
  // With versions 1 to 4 and a limit of 3 only number 1 goes: 4 - 0 > 3 removes it, 4 - 1 > 3 ends
  // the loop.
  for (std::size_t i = 0; numbers.size() - i > keep; ++i) {
    platform::file::RemoveFile(VersionPath(directory, numbers[i]));
  }
  return true;
}

void RemoveLeftovers(const std::string& directory) {
  std::vector<std::string> names;
  if (!platform::file::ListDirectory(directory, &names)) return;
  for (const std::string& name : names) {
    const std::size_t mark = name.find(".tmp-");
    if (mark != std::string::npos && VersionNumber(name.substr(0, mark)) != 0) {
      platform::file::RemoveFile(platform::path::Join(directory, name));
    }
  }
}

std::vector<std::string> Versions(const std::string& directory) {
  std::vector<std::string> paths;
  for (const unsigned long long number : Numbers(directory)) {
    paths.push_back(VersionPath(directory, number));
  }
  return paths;
}

}  // namespace configuration_history
