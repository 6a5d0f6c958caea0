#include <unistd.h>

#include "tests/components/checker_faults/LingeringChild.h"

// A fork keeps every descriptor of the process, and waits for a signal.
bool StartLingeringChild() {
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  return child > 0;
}
