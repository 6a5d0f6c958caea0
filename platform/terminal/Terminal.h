#pragma once

// Whether the process talks to a person: its standard streams as terminals.

#include "platform/Export.h"

namespace platform::terminal {

enum class StandardStream { kInput, kOutput, kError };

// True when the process's standard `stream` is a terminal (a console window
// on Windows); false for a file, a pipe, the null device or a closed stream.
PLATFORM_API bool IsTerminal(StandardStream stream);

}  // namespace platform::terminal
