/*
 * Puts the service tests' questions to Windows through Win32 calls: process and event handles, the
 * file's security descriptor, a byte-range lock and the endpoint file's text. A process id arrives
 * as text and is turned into a number for OpenProcess or appended to the stop event's name. No
 * state is kept between calls.
 */
#include "tests/Host_ServiceProcess.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/text/Text.h"
#include "tests/fixtures/TestSystem.h"

namespace host_service_testing {

namespace {

// wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
std::wstring Wide(const std::string& text) {
  const std::u16string wide = platform::text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

DWORD ProcessNumber(const std::string& pid) {
  return static_cast<DWORD>(std::strtoul(pid.c_str(), nullptr, 10));
}

}  // namespace

bool ProcessRuns(const std::string& pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, ProcessNumber(pid));
  if (process == nullptr) return false;
  // An ended process can still be opened while somebody holds a handle to it, so opening it proves
  // nothing. Its handle is signalled once it ends, and the zero timeout makes this a poll.
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
}

bool RequestStop(const std::string& pid) {
  const std::wstring name = L"Local\\integration-host-stop-" + Wide(pid);
  // The event is opened and never created, so without a service that owns it the request reports
  // false.
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (event == nullptr) return false;
  const bool set = ::SetEvent(event) != 0;
  ::CloseHandle(event);
  return set;
}

bool IsOwnerOnly(const std::string& path) {
  // Owner and dacl will point into the descriptor's memory, so neither may be used after
  // LocalFree.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = Wide(path);
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  HANDLE token = nullptr;
  std::vector<unsigned char> user;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // The first query only yields the size, since a SID varies in length.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    ::CloseHandle(token);
  }
  const PSID self = user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // Entries that grant the owner and the system's own account (which wine
  // adds to what it reads back) and nobody else.
  bool ok = self != nullptr && owner != nullptr && ::EqualSid(owner, self) && dacl != nullptr;
  // A DACL without entries would pass the loop unchallenged, so the owner's own grant must be seen
  // too.
  bool ownerGranted = false;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      ok = false;
      break;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, self)) {
      ownerGranted = true;
    } else if (!::IsWellKnownSid(sid, WinLocalSystemSid)) {
      ok = false;
    }
  }
  ok = ok && ownerGranted;
  ::LocalFree(descriptor);
  return ok;
}

bool HoldDatabaseLocked(const std::string& path, int seconds, std::string* failure) {
  // SQLite's own locking on Windows: whoever holds the pending byte and the
  // shared range exclusively keeps every other connection from reading or
  // writing, as an open exclusive transaction does.
  constexpr DWORD kPendingByte = 0x40000000;
  // One pending byte, one reserved byte and 510 shared bytes make 512, from 0x40000000 to
  // 0x400001FF.
  constexpr DWORD kLockedBytes = 2 + 510;
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *failure = "cannot open " + path;
    return false;
  }
  OVERLAPPED region{};
  region.Offset = kPendingByte;
  const bool locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                   kLockedBytes, 0, &region) != 0;
  if (!locked) {
    *failure = "cannot lock " + path;
  } else {
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    ::UnlockFileEx(file, 0, kLockedBytes, 0, &region);
  }
  ::CloseHandle(file);
  return locked;
}

std::optional<std::uint16_t> LocalEndpointPort(const std::string& path) {
  const std::string content = testing_support::ReadFileBytes(path);
  unsigned port = 0;
  // The range is checked before the cast narrows the number: 70000 would otherwise turn into port
  // 4464.
  if (std::sscanf(content.c_str(), "127.0.0.1:%u ", &port) != 1 || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace host_service_testing
