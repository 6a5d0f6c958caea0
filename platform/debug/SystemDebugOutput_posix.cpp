#include <cstdio>

#include "platform/debug/SystemDebugOutput.h"

namespace platform::debug {

// No debugger channel here: the line goes to standard error.
void WriteSystemDebugLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace platform::debug
