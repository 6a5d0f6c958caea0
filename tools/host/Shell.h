#pragma once

// The host's shell mode: commands read line by line from standard input.

#include <functional>
#include <string>
#include <vector>

namespace host {

// Reads commands until the end of input, `exit` or `quit`, and hands each
// (with "--json" in front when `json`) to `runLine` with its line number.
// On a terminal lines are edited, kept in a history (in the session only)
// and completed from `completions` (command and device names); elsewhere
// they are read as a script. `help` is a command like the others. Returns
// how many commands failed.
int ShellLoop(bool json, const std::vector<std::string>& completions,
              const std::function<int(std::vector<std::string> words, int line)>& runLine);

}  // namespace host
