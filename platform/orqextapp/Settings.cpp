#include "platform/orqextapp/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"

namespace platform::orqextapp {
namespace {

constexpr std::string_view kSection = "EnhancedSecurity";
constexpr std::string_view kDatabaseFileName = "AuditTrail.db";
// A file changed less than this long ago may still be changing, or may be
// changed again within the same timestamp tick: it is read on every query.
constexpr std::int64_t kSettleNanoseconds = 100'000'000;

std::string SettingsPath() {
  const char* fromEnvironment = std::getenv("ORQEXTAPP_SETTINGS");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  const std::string host = platform::path::HostExecutablePath();
  if (host.empty()) return {};
  return platform::path::CutAfterLastSeparator(host) + "../Security/EnhancedSecurity.ini";
}

// The directory part of `path` with its trailing separator; empty when the
// path has none.
std::string DirectoryOf(const std::string& path) {
  const std::size_t at = path.rfind(platform::path::kSeparator);
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// An integer as an INI reader takes it: leading blanks, a sign, decimal
// digits; 0 when there are none. Saturates instead of overflowing.
std::int32_t ParseInteger(std::string_view value) {
  value = platform::text::Trim(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  long long number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > 2147483648LL) number = 2147483648LL;
  }
  if (negative) number = -number;
  if (number > 2147483647LL) number = 2147483647LL;
  return static_cast<std::int32_t>(number);
}

// A value with one pair of enclosing double quotes removed.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

using platform::file::FileStamp;

// True when the file was changed too recently (or in the future) for its
// timestamps to be trusted as unchanged at the next query.
bool RecentlyChanged(const FileStamp& stamp) {
  if (!stamp.exists) return false;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return now - std::max(stamp.modified, stamp.changed) < kSettleNanoseconds;
}

Settings DefaultsFor(const std::string& settingsPath) {
  Settings settings;
  settings.settingsPath = settingsPath;
  if (!settingsPath.empty()) {
    settings.databasePath = DirectoryOf(settingsPath) + std::string(kDatabaseFileName);
  }
  return settings;
}

struct Cache {
  bool filled = false;
  bool stable = false;
  std::string path;
  FileStamp identity;
  Settings settings;
};

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

Settings ParseSettings(std::string_view text, const std::string& settingsPath) {
  Settings settings = DefaultsFor(settingsPath);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false;
  bool seenEnabled = false;
  bool seenMode = false;
  bool seenDatabase = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = platform::text::Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      inSection = close != std::string_view::npos &&
                  platform::text::EqualsIgnoreCase(
                      platform::text::Trim(line.substr(1, close - 1)), kSection);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = platform::text::Trim(line.substr(0, equals));
    const std::string_view value = Unquote(platform::text::Trim(line.substr(equals + 1)));
    // The first occurrence of a key counts, as with INI readers generally.
    if (platform::text::EqualsIgnoreCase(key, "Enabled") && !seenEnabled) {
      seenEnabled = true;
      settings.enabled = ParseInteger(value) != 0;
    } else if (platform::text::EqualsIgnoreCase(key, "Mode") && !seenMode) {
      seenMode = true;
      settings.mode = ParseInteger(value);
    } else if (platform::text::EqualsIgnoreCase(key, "AuditDatabase") && !seenDatabase) {
      seenDatabase = true;
      if (!value.empty()) {
        settings.databasePath = value.front() == platform::path::kSeparator
                                    ? std::string(value)
                                    : DirectoryOf(settingsPath) + std::string(value);
      }
    }
  }
  return settings;
}

Settings CurrentSettings() {
  const std::string path = SettingsPath();
  std::lock_guard<std::mutex> lock(CacheMutex());
  Cache& cache = TheCache();
  const FileStamp before = platform::file::StampOf(path);
  if (cache.filled && cache.stable && cache.path == path && cache.identity == before) {
    return cache.settings;
  }

  Settings settings = DefaultsFor(path);
  bool stable = true;
  if (before.exists && before.regular) {
    std::string text;
    if (platform::file::ReadBytes(path, &text)) settings = ParseSettings(text, path);
    const FileStamp after = platform::file::StampOf(path);
    stable = after == before && !RecentlyChanged(after);
  }
  cache.filled = true;
  cache.stable = stable;
  cache.path = path;
  cache.identity = before;
  cache.settings = settings;
  return settings;
}

}  // namespace platform::orqextapp
