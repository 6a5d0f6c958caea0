#pragma once

// The debugger output channel: diagnostic lines that are not for the
// operator. By default they go to standard error; tests install a handler.

#include <functional>
#include <string>

#include "platform/Export.h"

namespace platform::debug {

using DebugOutputHandler = std::function<void(const std::string& line)>;

INTEGRATIONS_API void OutputDebugLine(const std::string& line);

// Installs `handler` and returns the one it replaces; null restores the default.
INTEGRATIONS_API DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler);

}  // namespace platform::debug
