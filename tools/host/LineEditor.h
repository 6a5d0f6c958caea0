#pragma once

// The shell's line editing at a terminal (the backend's part of the shell).

#include <string>
#include <vector>

namespace host {

// Before the first line: completion offers `completions` (kept by the
// caller until StopLineEditing), and where the backend keeps a history the
// lines of `historyFile` are read into it (an empty name keeps none).
void StartLineEditing(const std::vector<std::string>* completions, const std::string& historyFile);

enum class EditResult {
  kLine,         // `line` holds what was entered
  kInterrupted,       // Ctrl+C on a half-typed line: what was typed is dropped
  kInterruptedEmpty,  // Ctrl+C with nothing typed since the prompt
  kEnd,          // the end of input
};
// One line from the terminal, prompted.
EditResult EditLine(std::string* line);

// Writes the history back to the file StartLineEditing read (the last lines
// only, owner-only) and ends the editing.
void StopLineEditing();

}  // namespace host
