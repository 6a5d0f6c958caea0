#pragma once

// The shell's line editing at a terminal (the backend's part of the shell).

#include <string>
#include <vector>

namespace host {

// Before the first line: completion offers `completions` (kept by the
// caller until StopLineEditing).
void StartLineEditing(const std::vector<std::string>* completions);
// One line from the terminal, prompted; false at the end of input.
bool EditLine(std::string* line);
void StopLineEditing();

}  // namespace host
