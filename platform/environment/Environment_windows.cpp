// The process's environment, as the system keeps it (wide text), in the
// ANSI code page. Changes go through the C runtime, which updates both its
// own copy (what getenv reads) and the system's.

#include <windows.h>

#include <cstdlib>

#include "platform/environment/Environment.h"
#include "platform/text/Text.h"

namespace platform::environment {
namespace {

std::wstring Wide(std::string_view text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

std::optional<std::string> Find(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  const std::wstring wideName = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return text::Utf16ToUtf8(std::u16string(value.begin(), value.end()));
    }
    value.resize(n);  // the size it needs, its terminating zero included
  }
}

bool Set(const char* name, const std::optional<std::string>& value) {
  if (name == nullptr || *name == '\0' || std::string_view(name).find('=') != std::string_view::npos) {
    return false;
  }
  // An empty value removes a variable for the C runtime, so an empty one is
  // set in the system's environment directly.
  if (value && value->empty()) {
    return ::SetEnvironmentVariableW(Wide(name).c_str(), L"") != 0;
  }
  return ::_wputenv_s(Wide(name).c_str(), value ? Wide(*value).c_str() : L"") == 0;
}

}  // namespace platform::environment
