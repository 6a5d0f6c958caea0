#include "tools/host/Shell.h"

#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tools/host/Commands.h"
#include "platform/terminal/Terminal.h"

namespace host {

namespace {

// The words completion offers; the line editor's callbacks take no context.
const std::vector<std::string>* g_completions = nullptr;

char* NextCompletion(const char* text, int state) {
  static std::size_t next = 0;
  if (state == 0) next = 0;
  const std::size_t length = std::strlen(text);
  while (g_completions != nullptr && next < g_completions->size()) {
    const std::string& candidate = (*g_completions)[next++];
    if (candidate.compare(0, length, text) == 0) return ::strdup(candidate.c_str());
  }
  return nullptr;
}

char** Complete(const char* text, int, int) {
  rl_attempted_completion_over = 1;
  return rl_completion_matches(text, NextCompletion);
}

// One line from the terminal through the line editor; false at its end.
bool EditLine(std::string* line) {
  char* read = ::readline("integration-host> ");
  if (read == nullptr) return false;
  *line = read;
  if (!line->empty()) ::add_history(read);
  std::free(read);
  return true;
}

}  // namespace

int ShellLoop(bool json, const std::vector<std::string>& completions,
              const std::function<int(std::vector<std::string> words, int line)>& runLine) {
  const bool interactive = platform::terminal::IsTerminal(platform::terminal::StandardStream::kInput);
  if (interactive) {
    g_completions = &completions;
    rl_attempted_completion_function = Complete;
    ::using_history();
  }
  int failures = 0;
  int number = 0;
  std::string line;
  for (;;) {
    if (interactive ? !EditLine(&line) : !std::getline(std::cin, line)) break;
    ++number;
    std::vector<std::string> words = SplitLine(line);
    if (words.empty() || words.front().starts_with("#")) continue;
    if (words.front() == "exit" || words.front() == "quit") break;
    if (json) words.insert(words.begin(), "--json");
    // A script's failures name their line; at a terminal the line is in view.
    if (runLine(words, interactive ? 0 : number) != 0) ++failures;
  }
  g_completions = nullptr;
  return failures;
}

}  // namespace host
