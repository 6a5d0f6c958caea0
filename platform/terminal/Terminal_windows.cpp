#include "platform/terminal/Terminal.h"

#include <windows.h>

namespace platform::terminal {

// A console answers GetConsoleMode; a file, a pipe and the null device (which
// the C runtime's isatty takes for a character device) do not.
bool IsTerminal(StandardStream stream) {
  const DWORD which = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                      : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                          : STD_ERROR_HANDLE;
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace platform::terminal
