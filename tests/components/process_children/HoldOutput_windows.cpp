#include <windows.h>

#include <string>

#include "tests/components/process_children/HoldOutput.h"

// The program again, inheriting the standard handles (the starter made them
// inheritable for this process), in no console of its own.
bool HoldOutput(const char* program, int milliseconds) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::string commandLine =
      "\"" + std::string(program) + "\" --hold " + std::to_string(milliseconds);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &created)) {
    return false;
  }
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return true;
}
