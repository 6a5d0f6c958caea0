#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/components/process_children/HoldOutput.h"

// A forked copy inherits the descriptors; the program need not run again.
bool HoldOutput(const char*, int milliseconds) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    ::_exit(0);
  }
  return true;
}
