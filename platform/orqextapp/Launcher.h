#pragma once

// Starting a program detached from the host, with an argument vector (never
// a shell), for the server-start service.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::orqextapp {

// Splits a command line built by the child process starter back into its
// items: one blank separates two items; an item that begins with a double
// quote runs to the next double quote followed by a blank or the end of the
// line and holds what lies between; any other item runs to the next blank.
// An empty line gives no items.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

struct LaunchResult {
  pid_t processId = 0;  // > 0 when the program is running (exec succeeded)
  std::string failure;  // why it did not start, when processId is 0
};

// Executes `program` (no search of PATH) with `arguments` as its argument
// vector (arguments[0] is argv[0]; must not be empty) in a new session, as a
// grandchild that is re-parented away from the host at once, so nothing has
// to wait for it. Only descriptors 0, 1 and 2 reach it; it gets the host's
// environment and working directory, an empty signal mask and default signal
// dispositions. Returns once the program has been executed or has failed to.
LaunchResult LaunchDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform::orqextapp
