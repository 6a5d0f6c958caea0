/*
 * Reads and changes environment variables through the C library.
 */
#include "platform/environment/Environment.h"

#include <cstdlib>

namespace platform::environment {

std::optional<std::string> Find(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool Set(const char* name, const std::optional<std::string>& value) {
  // The 1 lets setenv overwrite an existing value; unsetenv also succeeds for an unset name.
  return (value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name)) == 0;
}

}  // namespace platform::environment
