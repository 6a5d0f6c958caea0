#include "tests/components/crash_host/HostSystem.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

namespace crash_host {

// RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails with
// EFBIG rather than ending the process.
bool LimitFileSize(long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void KillSelf() {
  std::raise(SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

}  // namespace crash_host
