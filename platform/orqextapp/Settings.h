#pragma once

// The enhanced-security settings of this process, read from the settings file
// and cached (see Orqextapp.h for the file's form and the reload rule).

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::orqextapp {

struct Settings {
  bool enabled = false;
  std::int32_t mode = 0;
  std::string settingsPath;  // empty when no path can be derived
  std::string databasePath;  // empty when no path can be derived
};

// The settings as they stand now. Thread-safe; never writes anything.
Settings CurrentSettings();

// Parses the text of a settings file that lies at `settingsPath`.
Settings ParseSettings(std::string_view text, const std::string& settingsPath);

}  // namespace platform::orqextapp
