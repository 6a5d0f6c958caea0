#pragma once

// The enhanced-security settings of this process, read from the settings file
// and cached (see Orqextapp.h for the file's form and the reload rule).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::orqextapp {

struct Settings {
  bool enabled = false;
  std::int32_t mode = 0;
  std::string settingsPath;  // empty when no path can be derived
  std::string databasePath;  // empty when no path can be derived
  // The trail's companions beside the database: the anchor (the head of the
  // trail after every append) and the log of records that could not be
  // written. Empty when the database path is.
  std::string anchorPath;
  std::string failureLogPath;
  // The key file that keys each row's MAC; empty when none is named.
  std::string keyFilePath;
  // What was wrong with the file, one sentence each; empty when nothing was.
  // A file that exists but cannot be read or understood turns enhanced
  // security on.
  std::vector<std::string> problems;
};

// The settings as they stand now. Thread-safe; never writes anything.
Settings CurrentSettings();

// Parses the text of a settings file that lies at `settingsPath`.
Settings ParseSettings(std::string_view text, const std::string& settingsPath);

// `text` (a settings file's, perhaps empty) with the first Enabled setting of
// its [EnhancedSecurity] section set to 1 or 0; the setting, and the section,
// are added when missing. Every other line is kept as it stands.
std::string WithEnabled(std::string_view text, bool enabled);

}  // namespace platform::orqextapp
