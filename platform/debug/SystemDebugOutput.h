#pragma once

// Internal to the debug output service: where a line goes when the host has
// installed no handler, defined by the backend's twin.

#include <string>

namespace platform::debug {

void WriteSystemDebugLine(const std::string& line);

}  // namespace platform::debug
