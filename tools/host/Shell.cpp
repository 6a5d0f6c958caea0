#include "tools/host/Shell.h"

#include <iostream>

#include "tools/host/Commands.h"
#include "tools/host/LineEditor.h"
#include "platform/terminal/Terminal.h"

namespace host {

int ShellLoop(bool json, const std::vector<std::string>& completions, const std::string& historyFile,
              const std::function<std::string()>& unsaved,
              const std::function<int(std::vector<std::string> words, int line)>& runLine) {
  const bool interactive = platform::terminal::IsTerminal(platform::terminal::StandardStream::kInput);
  if (interactive) StartLineEditing(&completions, historyFile);
  int failures = 0;
  int number = 0;
  // Ctrl+C on an empty line ends the shell, but when changes would be lost
  // it warns first and only the next Ctrl+C on an empty line ends it.
  bool warned = false;
  std::string line;
  for (;;) {
    if (interactive) {
      const EditResult result = EditLine(&line);
      if (result == EditResult::kEnd) break;
      if (result != EditResult::kLine) std::cout << "\n" << std::flush;
      if (result == EditResult::kInterrupted) continue;
      if (result == EditResult::kInterruptedEmpty) {
        const std::string pending = unsaved ? unsaved() : std::string();
        if (pending.empty() || warned) break;
        std::cerr << "unsaved changes: " << pending
                  << "; press Ctrl+C again to quit without saving (or `save` to keep them)\n";
        warned = true;
        continue;
      }
      warned = false;
    } else if (!std::getline(std::cin, line)) {
      break;
    }
    ++number;
    std::vector<std::string> words = SplitLine(line);
    if (words.empty() || words.front().starts_with("#")) continue;
    if (words.front() == "exit" || words.front() == "quit") break;
    if (json) words.insert(words.begin(), "--json");
    // A script's failures name their line; at a terminal the line is in view.
    if (runLine(words, interactive ? 0 : number) != 0) ++failures;
  }
  if (interactive) StopLineEditing();
  return failures;
}

}  // namespace host
