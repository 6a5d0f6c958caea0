// The shell at a console on Windows: a prompt and plain lines from the
// console (its own editing keys and history), as libedit is not available
// for this build; no completion.

#include <iostream>

#include "tools/host/LineEditor.h"

namespace host {

void StartLineEditing(const std::vector<std::string>*) {}

bool EditLine(std::string* line) {
  std::cout << "integration-host> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, *line));
}

void StopLineEditing() {}

}  // namespace host
