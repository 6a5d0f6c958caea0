#include <windows.h>

#include "platform/path/ExecutablePath.h"
#include "platform/text/Text.h"

namespace platform::path {

// The executable's path fits in 260 characters with its terminating zero. A
// longer one comes back cut short, and a cut path names another directory,
// so it counts as a path that cannot be obtained.
std::string ReadExecutablePath() {
  wchar_t buffer[MAX_PATH];
  ::SetLastError(ERROR_SUCCESS);
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) return {};
  return text::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
}

}  // namespace platform::path
