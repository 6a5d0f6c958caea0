#include "platform/orqextapp/Settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/orqextapp/AuditTrail.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"

namespace platform::orqextapp {
namespace {

constexpr std::string_view kSection = "EnhancedSecurity";
constexpr std::string_view kDatabaseFileName = "AuditTrail.db";
constexpr std::string_view kAnchorSuffix = ".anchor";
constexpr std::string_view kFailureLogSuffix = ".failures";
// A settings file is a few lines; anything longer is not one.
constexpr std::size_t kMaximumSettingsBytes = 1 << 20;
// A file changed less than this long ago may still be changing, or may be
// changed again within the same timestamp tick: it is read on every query.
constexpr std::int64_t kSettleNanoseconds = 100'000'000;

std::string SettingsPath() {
  if (std::optional<std::string> configured = platform::environment::Find("ORQEXTAPP_SETTINGS");
      configured && !configured->empty()) {
    return std::move(*configured);
  }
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

// The switch's value: 1, true, yes or on (any letter case) is on; 0, false,
// no or off is off; anything else is not understood.
std::optional<bool> ParseSwitch(std::string_view value) {
  for (const char* word : {"1", "true", "yes", "on"}) {
    if (platform::text::EqualsIgnoreCase(value, word)) return true;
  }
  for (const char* word : {"0", "false", "no", "off"}) {
    if (platform::text::EqualsIgnoreCase(value, word)) return false;
  }
  return std::nullopt;
}

std::string PathFrom(const std::string& settingsPath, std::string_view value) {
  return value.front() == platform::path::kSeparator ? std::string(value)
                                                     : DirectoryOf(settingsPath) + std::string(value);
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

void SetDatabasePath(Settings* settings, std::string path) {
  settings->databasePath = std::move(path);
  settings->anchorPath.clear();
  settings->failureLogPath.clear();
  if (settings->databasePath.empty()) return;
  settings->anchorPath = settings->databasePath + std::string(kAnchorSuffix);
  settings->failureLogPath = settings->databasePath + std::string(kFailureLogSuffix);
}

Settings DefaultsFor(const std::string& settingsPath) {
  Settings settings;
  settings.settingsPath = settingsPath;
  if (!settingsPath.empty()) {
    SetDatabasePath(&settings, DirectoryOf(settingsPath) + std::string(kDatabaseFileName));
  }
  return settings;
}

// Reads a settings file without blocking on what is not a regular file and
// without reading more than a settings file can hold. An empty result and a
// reason when it cannot; no reason when the file is gone.
bool ReadSettingsFile(const std::string& path, std::string* text, std::string* reason) {
  const platform::file::ReadStatus status =
      platform::file::ReadRegularFile(path, kMaximumSettingsBytes, text);
  if (status == platform::file::ReadStatus::kRead) return true;
  if (status == platform::file::ReadStatus::kMissing) {
    reason->clear();  // removed since it was looked at: no file
  } else if (status == platform::file::ReadStatus::kNotRegular) {
    *reason = "is not a regular file";
  } else if (status == platform::file::ReadStatus::kTooLarge) {
    *reason = fmt::format("is larger than {} bytes", kMaximumSettingsBytes);
  } else {
    *reason = "cannot be read (" + platform::file::Describe(status) + ")";
  }
  return false;
}

void Report(const Settings& settings) {
  for (const std::string& problem : settings.problems) {
    const std::string line = fmt::format("orqextapp: the settings file \"{}\" {}; enhanced "
                                         "security is {}\n",
                                         settings.settingsPath, problem,
                                         settings.enabled ? "on" : "off");
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (!settings.problems.empty()) std::fflush(stderr);
}

struct Cache {
  bool filled = false;
  bool stable = false;
  std::string path;
  FileStamp identity;
  // While the settings file is missing: whether a trail lies beside it.
  bool trailBeside = false;
  Settings settings;
  // What the trail recorded of the switch, read for the settings file of
  // `switchIdentity` (at `path`) naming `switchDatabase`: a file that says
  // off is checked against the trail once per state of the file, never per
  // query.
  bool switchFilled = false;
  FileStamp switchIdentity;
  std::string switchDatabase;
  RecordedSwitch recordedSwitch = RecordedSwitch::kNone;
};

// True when the default audit database or its anchor exists: a trail has
// been written beside the settings file's place.
bool TrailBeside(const Settings& defaults) {
  if (defaults.databasePath.empty()) return false;
  for (const std::string* path : {&defaults.databasePath, &defaults.anchorPath}) {
    const FileStamp stamp = platform::file::StampOf(*path);
    if (stamp.exists || !stamp.missing) return true;
  }
  return false;
}

// A settings file that says off beside a trail: auditing stays on unless
// the trail's last recorded switch turned it off, so that an Enabled=0
// written by hand is no way around the record that turning it off leaves.
void CheckAgainstTheTrail(Cache& cache, const std::string& path, const FileStamp& identity,
                          Settings* settings) {
  if (settings->enabled || !TrailBeside(*settings)) return;
  if (!cache.switchFilled || cache.path != path || !(cache.switchIdentity == identity) ||
      cache.switchDatabase != settings->databasePath) {
    cache.recordedSwitch = LastRecordedSwitch(settings->databasePath);
    cache.switchFilled = true;
    cache.switchIdentity = identity;
    cache.switchDatabase = settings->databasePath;
  }
  const char* why = nullptr;
  switch (cache.recordedSwitch) {
    case RecordedSwitch::kOff:
      return;
    case RecordedSwitch::kNone:
      why = "holds no recorded switch that turned it off";
      break;
    case RecordedSwitch::kOn:
      why = "records that its last switch turned it on";
      break;
    case RecordedSwitch::kUnreadable:
      why = "cannot be read to find a recorded switch that turned it off";
      break;
  }
  settings->enabled = true;
  settings->problems.push_back(
      fmt::format("turns auditing off, but its audit trail \"{}\" {}; only a recorded switch "
                  "turns auditing off",
                  settings->databasePath, why));
}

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
  bool seenSection = false;
  bool seenEnabled = false;
  bool seenMode = false;
  bool seenDatabase = false;
  bool seenKey = false;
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
      seenSection = seenSection || inSection;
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
      const std::optional<bool> on = ParseSwitch(value);
      settings.enabled = on.value_or(true);
      if (!on) {
        settings.problems.push_back(fmt::format(
            "sets Enabled to \"{}\", which is none of 1, true, yes, on, 0, false, no, off",
            value));
      }
    } else if (platform::text::EqualsIgnoreCase(key, "Mode") && !seenMode) {
      seenMode = true;
      settings.mode = ParseInteger(value);
    } else if (platform::text::EqualsIgnoreCase(key, "AuditDatabase") && !seenDatabase) {
      seenDatabase = true;
      if (!value.empty()) SetDatabasePath(&settings, PathFrom(settingsPath, value));
    } else if (platform::text::EqualsIgnoreCase(key, "AuditKeyFile") && !seenKey) {
      seenKey = true;
      if (!value.empty()) settings.keyFilePath = PathFrom(settingsPath, value);
    }
  }
  if (!seenSection) {
    settings.enabled = true;
    settings.problems.push_back(fmt::format("has no [{}] section", kSection));
  } else if (!seenEnabled) {
    settings.enabled = true;
    settings.problems.push_back(fmt::format("has no Enabled setting in its [{}] section", kSection));
  }
  return settings;
}

std::string WithEnabled(std::string_view text, bool enabled) {
  const std::string setting = enabled ? "Enabled=1" : "Enabled=0";
  const std::string_view newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  bool inSection = false;
  bool done = false;
  std::size_t sectionEnd = std::string::npos;  // where a missing setting goes
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view whole =
        end == std::string_view::npos ? text : text.substr(0, end + 1);
    text.remove_prefix(whole.size());
    const std::string_view line = platform::text::Trim(whole);
    if (!done && !line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']');
      inSection = close != std::string_view::npos &&
                  platform::text::EqualsIgnoreCase(
                      platform::text::Trim(line.substr(1, close - 1)), kSection);
      out.append(whole);
      if (whole.back() != '\n') out.append(newline);
      if (inSection && sectionEnd == std::string::npos) sectionEnd = out.size();
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!done && inSection && equals != std::string_view::npos &&
        platform::text::EqualsIgnoreCase(platform::text::Trim(line.substr(0, equals)),
                                         "Enabled")) {
      out.append(setting).append(newline);
      done = true;
      continue;
    }
    out.append(whole);
  }
  if (done) return out;
  if (sectionEnd != std::string::npos) {
    out.insert(sectionEnd, setting + std::string(newline));
    return out;
  }
  if (!out.empty() && out.back() != '\n') out.append(newline);
  return out + "[" + std::string(kSection) + "]" + std::string(newline) + setting +
         std::string(newline);
}

Settings CurrentSettings() {
  const std::string path = SettingsPath();
  std::lock_guard<std::mutex> lock(CacheMutex());
  Cache& cache = TheCache();
  const FileStamp before = platform::file::StampOf(path);
  Settings settings = DefaultsFor(path);
  // Without the settings file, a trail beside its place keeps auditing on:
  // deleting the file is no way to turn it off (Enabled=0 is).
  const bool settingsMissing = path.empty() || (!before.exists && before.missing);
  const bool trailBeside = settingsMissing && TrailBeside(settings);
  if (cache.filled && cache.stable && cache.path == path && cache.identity == before &&
      cache.trailBeside == trailBeside) {
    return cache.settings;
  }

  bool stable = true;
  if (trailBeside) {
    settings.enabled = true;
    settings.problems.push_back(fmt::format("is missing while the audit trail \"{}\" lies beside it",
                                            settings.databasePath));
  }
  // A file that may be there but cannot be examined counts as present.
  if (!path.empty() && (before.exists || !before.missing)) {
    std::string text;
    std::string reason;
    if (ReadSettingsFile(path, &text, &reason)) {
      settings = ParseSettings(text, path);
      CheckAgainstTheTrail(cache, path, before, &settings);
    } else if (!reason.empty()) {
      // Someone put a file there; that it cannot be used must not turn
      // auditing off.
      settings.enabled = true;
      settings.problems.push_back(reason);
    }
    const FileStamp after = platform::file::StampOf(path);
    stable = after == before && !RecentlyChanged(after);
  }
  // Each state of the file is reported once, not at every query.
  const bool reported = cache.filled && cache.path == path && cache.identity == before &&
                        cache.settings.problems == settings.problems;
  if (!reported) Report(settings);
  cache.filled = true;
  cache.stable = stable;
  cache.path = path;
  cache.identity = before;
  cache.trailBeside = trailBeside;
  cache.settings = settings;
  return settings;
}

}  // namespace platform::orqextapp
