#pragma once

// Internal to the Windows file service: 8-bit paths (ANSI code page) as the
// wide paths that the system's file functions take, and the bounded retry
// that outlasts another process holding a file open without sharing it.

#include <windows.h>

#include <string>

#include "platform/text/Text.h"

namespace platform::file {

inline std::wstring WidePath(const std::string& path) {
  const std::u16string wide = text::Utf8ToUtf16(path);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string NarrowPath(const wchar_t* path) {
  std::u16string wide;
  for (; *path != 0; ++path) wide += static_cast<char16_t>(*path);
  return text::Utf16ToUtf8(wide);
}

// The system's text for an error code, without its line end.
inline std::string SystemErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(error) : message;
}

// A sharing violation is usually over within moments: a virus scanner, an
// indexer or a reader of the old file. Such an error is retried for about two
// seconds; any other error ends at once. `deniedToo` retries an access
// refusal as well, which is what replacing a file gives while another
// process holds it open without FILE_SHARE_DELETE.
template <typename Attempt>
bool RetryWhileShared(Attempt attempt, bool deniedToo = false) {
  for (int tries = 0;; ++tries) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    const bool shared = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                        (deniedToo && error == ERROR_ACCESS_DENIED);
    if (!shared || tries >= 40) return false;
    ::Sleep(50);
    ::SetLastError(error);
  }
}

}  // namespace platform::file
