/*
 * Turns standard input into word lists and hands them one at a time to a callback, counting
 * nonzero results; a failed command does not end the loop.
 */
#include "tools/host/Shell.h"

#include <iostream>

#include "tools/host/Commands.h"
#include "tools/host/LineEditor.h"
#include "platform/terminal/Terminal.h"

namespace host {

int ShellLoop(bool json, const std::vector<std::string>& completions,
              const std::function<int(std::vector<std::string> words, int line)>& runLine) {
  const bool interactive = platform::terminal::IsTerminal(platform::terminal::StandardStream::kInput);
  if (interactive) StartLineEditing(&completions);
  int failures = 0;
  int number = 0;
  std::string line;
  for (;;) {
    if (interactive ? !EditLine(&line) : !std::getline(std::cin, line)) break;
    ++number;
    std::vector<std::string> words = SplitLine(line);
    if (words.empty() || words.front().starts_with("#")) continue;
    if (words.front() == "exit" || words.front() == "quit") break;
    // Must follow the checks above, which expect the command itself as the first word.
    if (json) words.insert(words.begin(), "--json");
    // A script's failures name their line; at a terminal the line is in view.
    if (runLine(words, interactive ? 0 : number) != 0) ++failures;
  }
  if (interactive) StopLineEditing();
  return failures;
}

}  // namespace host
