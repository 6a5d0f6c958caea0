#include <windows.h>

#include <string>

#include "tests/components/checker_faults/LingeringChild.h"

// The program named by CHECKER_FAULT_LINGER (a program that never ends),
// given this process's standard output and error as its own.
bool StartLingeringChild() {
  wchar_t program[MAX_PATH * 2];
  const DWORD length = ::GetEnvironmentVariableW(L"CHECKER_FAULT_LINGER", program, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return false;
  std::wstring commandLine = L"\"" + std::wstring(program, length) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}
