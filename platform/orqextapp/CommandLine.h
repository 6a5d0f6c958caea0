#pragma once

// The command line of the server-start service, taken apart again.

#include <string>
#include <string_view>
#include <vector>

namespace platform::orqextapp {

// Splits a command line built by the child process starter back into its
// items: one blank separates two items; an item that begins with a double
// quote runs to the next double quote followed by a blank or the end of the
// line and holds what lies between; any other item runs to the next blank.
// An empty line gives no items.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace platform::orqextapp
