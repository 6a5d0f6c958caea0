#include "platform/process/ProcessDescriptors.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::process {

int OpenProcessDescriptor(pid_t pid) {
  // A pidfd is close-on-exec from the start.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool CloseDescriptorsFrom(int first) {
  return ::close_range(static_cast<unsigned>(first), ~0U, 0) == 0;
}

}  // namespace platform::process
