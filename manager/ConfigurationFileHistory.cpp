#include "manager/ConfigurationFileHistory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "manager/IntegrationManager.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace configuration_history {
namespace {

constexpr std::size_t kMinDigits = 10;
constexpr std::size_t kMaxDigits = 20;  // every unsigned 64-bit number
constexpr char kSuffix[] = ".xml";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;

// The number of a version's file name, or 0 for a name that is not one:
// ten digits, zero-padded, or more without a leading zero, so that every
// number has one name.
unsigned long long VersionNumber(const std::string& name) {
  if (name.size() < kMinDigits + kSuffixLength || name.size() > kMaxDigits + kSuffixLength ||
      name.compare(name.size() - kSuffixLength, std::string::npos, kSuffix) != 0) {
    return 0;
  }
  const std::size_t digits = name.size() - kSuffixLength;
  if (digits > kMinDigits && name[0] == '0') return 0;
  unsigned long long number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    const unsigned digit = static_cast<unsigned>(name[i] - '0');
    if (number > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return 0;
    number = number * 10 + digit;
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
  return platform::path::Join(directory, fmt::format("{:0{}}{}", number, kMinDigits, kSuffix));
}

// A decimal number from the environment, or `fallback`.
template <typename Number>
Number FromVariable(const char* name, Number fallback, Number most) {
  const auto value = platform::environment::Find(name);
  if (!value || value->empty() || (*value)[0] < '0' || (*value)[0] > '9') return fallback;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value->c_str(), &end, 10);
  if (*end != '\0') return fallback;
  return static_cast<Number>(std::min<unsigned long long>(number, most));
}

// Whether the newest version holds what the file at `path` holds: it is the
// same file (a save killed after keeping it, before replacing the file), or
// it has the same bytes.
bool HoldsAlready(const std::string& version, const std::string& path, const std::string& bytes) {
  const platform::file::FileStamp kept = platform::file::StampOf(version);
  const platform::file::FileStamp current = platform::file::StampOf(path);
  if (!kept.regular) return false;
  if (current.regular && kept.device == current.device && kept.node == current.node) return true;
  if (kept.size != static_cast<std::int64_t>(bytes.size())) return false;
  std::string newest;
  return platform::file::ReadRegularFile(version, CIntegrationManager::kMaxConfigurationBytes,
                                         &newest) == platform::file::ReadStatus::kRead &&
         newest == bytes;
}

}  // namespace

Limits FromEnvironment() {
  Limits limits;
  limits.versions = FromVariable<int>("INTEGRATIONS_CONFIGURATION_HISTORY", limits.versions, 1000000);
  limits.bytes = FromVariable<std::uint64_t>("INTEGRATIONS_CONFIGURATION_HISTORY_BYTES",
                                             limits.bytes,
                                             std::numeric_limits<std::uint64_t>::max());
  return limits;
}

bool Keep(const std::string& directory, const std::string& path, const std::string& bytes,
          const Limits& limits, std::string* reason) {
  if (limits.versions <= 0) return true;
  if (!platform::file::CreateDirectoryLike(directory, path)) {
    *reason = "cannot create the history directory " + directory;
    return false;
  }
  std::vector<unsigned long long> numbers = Numbers(directory);
  if (numbers.empty() || !HoldsAlready(VersionPath(directory, numbers.back()), path, bytes)) {
    if (!numbers.empty() && numbers.back() == std::numeric_limits<unsigned long long>::max()) {
      *reason = "the history in " + directory + " has used up its version numbers";
      return false;
    }
    const unsigned long long next = numbers.empty() ? 1 : numbers.back() + 1;
    const std::string version = VersionPath(directory, next);
    // The replaced file itself becomes the version: the save's rename takes
    // only its name. Where that cannot be, its bytes are copied.
    std::string error;
    if (!platform::file::LinkFile(path, version, &error)) {
      if (!platform::file::ReplaceAtomically(version, bytes, &error)) {
        *reason = "cannot keep the previous version in " + directory + ": " + error;
        return false;
      }
      platform::file::CopyPermissions(path, version);
    }
    numbers.push_back(next);
  }
  // Only once the newest version is safe are the oldest let go: beyond the
  // number of versions, and beyond the bytes (the newest always stays).
  const std::size_t keep = static_cast<std::size_t>(limits.versions);
  std::size_t first = numbers.size() > keep ? numbers.size() - keep : 0;
  std::uint64_t total = 0;
  for (std::size_t i = numbers.size(); i-- > first;) {
    const platform::file::FileStamp stamp = platform::file::StampOf(VersionPath(directory, numbers[i]));
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(stamp.size, 0));
    if (i + 1 < numbers.size() && (total + size > limits.bytes || total + size < total)) {
      first = i + 1;
      break;
    }
    total += size;
  }
  for (std::size_t i = 0; i < first; ++i) {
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
