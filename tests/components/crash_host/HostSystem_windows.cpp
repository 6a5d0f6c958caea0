#include "tests/components/crash_host/HostSystem.h"

#include <windows.h>

#include <cstdlib>

namespace crash_host {

// A process has no limit on the size of its files here (a job object limits
// memory, not files).
bool LimitFileSize(long) { return false; }

void KillSelf() {
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::abort();  // not reached: the process ends inside the call
}

}  // namespace crash_host
