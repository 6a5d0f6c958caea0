// The environment of the process as the system keeps it (the block that
// children inherit), and the C runtime's copy kept equal to it, so that code
// reading either sees the same variables.

#include "platform/environment/Environment.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace platform::environment {

std::optional<std::string> Find(const char* name) {
  std::string value(64, '\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // 0 is both "not set" and "set to the empty text"; the error tells.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.assign(length, '\0');  // the size needed, with its terminator
  }
}

bool Set(const char* name, const std::optional<std::string>& value) {
  // The runtime's copy first: it passes its change on to the system's block,
  // and it cannot hold an empty value (an empty one removes the variable).
  // The system's block is set last, so it keeps an empty value too.
  const bool runtime = ::_putenv_s(name, value ? value->c_str() : "") == 0;
  if (!::SetEnvironmentVariableA(name, value ? value->c_str() : nullptr)) return false;
  return runtime || (value && value->empty());
}

}  // namespace platform::environment
