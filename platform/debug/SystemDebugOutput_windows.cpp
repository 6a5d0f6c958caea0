#include <windows.h>

#include "platform/debug/SystemDebugOutput.h"

namespace platform::debug {

// The debugger's output channel, one line per call.
void WriteSystemDebugLine(const std::string& line) { ::OutputDebugStringA((line + "\n").c_str()); }

}  // namespace platform::debug
