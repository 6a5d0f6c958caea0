#include <windows.h>

#include "tools/integration-check/Probe.h"

namespace integration_check {

namespace {

// The process ends with the exception's code as its exit code, as it would
// after the system's report, but without the report.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
  ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void EndProcessOnCrash() {
  // No error box for a crash or a missing drive, and no report or debugger
  // for an exception nobody handles.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(EndWithExceptionCode);
}

}  // namespace integration_check
