#pragma once

// The host's shell mode: commands read line by line from standard input.

#include <functional>
#include <string>
#include <vector>

namespace host {

// The most lines the shell's history file keeps (the newest).
inline constexpr std::size_t kShellHistoryLines = 1000;

// Reads commands until the end of input, `exit` or `quit`, and hands each
// (with "--json" in front when `json`) to `runLine` with its line number.
// On a terminal lines are edited, kept in a history (in `historyFile` across
// sessions, where the backend keeps one) and completed from `completions`
// (command and device names); elsewhere they are read as a script. `help`
// is a command like the others.
//
// At a terminal Ctrl+C drops the line being typed and prompts again. A
// second Ctrl+C straight after ends the shell, unless `unsaved` (when given)
// names changes that would be lost: then it says so, and only a third
// Ctrl+C in a row ends the shell. Returns how many commands failed.
int ShellLoop(bool json, const std::vector<std::string>& completions, const std::string& historyFile,
              const std::function<std::string()>& unsaved,
              const std::function<int(std::vector<std::string> words, int line)>& runLine);

// A word as the shell's line reader takes it back as one word: in double
// quotes when it holds a blank.
std::string QuoteShellWord(const std::string& word);

// The completions of `typed` (the start of a word, perhaps with its opening
// double quote) among `candidates`, each quoted by QuoteShellWord.
std::vector<std::string> CompleteShellWord(const std::string& typed,
                                           const std::vector<std::string>& candidates);

}  // namespace host
