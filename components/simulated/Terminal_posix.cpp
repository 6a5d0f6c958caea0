/*
 * Answers the same question directly with POSIX isatty calls.
 */
#include "components/simulated/Terminal.h"

#include <unistd.h>

namespace simulated {

bool StandardInputAndErrorAreTerminals() {
  return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
}

}  // namespace simulated
