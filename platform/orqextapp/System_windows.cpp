/*
 * Answers the same questions through the Win32 ANSI calls, with "unknown" on failure.
 */
#include <windows.h>

#include <string>

#include "platform/orqextapp/System.h"

namespace platform::orqextapp {

std::string OperatingSystemUser() {
  char name[257];
  DWORD size = sizeof name;
  // The size counts the terminating zero here, so "bob" comes back as 4.
  if (::GetUserNameA(name, &size) && size > 1) return std::string(name, size - 1);
  return "unknown";
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  if (::GetComputerNameA(name, &size) && size > 0) return std::string(name, size);
  return "unknown";
}

std::int64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform::orqextapp
