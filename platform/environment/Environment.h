#pragma once

// The process's environment variables, as 8-bit text.

#include <optional>
#include <string>

#include "platform/Export.h"

namespace platform::environment {

// The value of the variable `name`; nullopt when it is not set.
PLATFORM_API std::optional<std::string> Find(const char* name);

// Sets the variable `name` to `value`, or removes it for nullopt. False when
// the system refuses (an invalid name, no memory). Not safe while another
// thread reads the environment.
PLATFORM_API bool Set(const char* name, const std::optional<std::string>& value);

}  // namespace platform::environment
