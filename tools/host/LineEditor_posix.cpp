// The shell's line editing at a terminal: libedit, with a history kept for
// the session and completion of command and device names.

#include <editline/readline.h>

#include <cstdlib>
#include <cstring>

#include "tools/host/LineEditor.h"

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

}  // namespace

void StartLineEditing(const std::vector<std::string>* completions) {
  g_completions = completions;
  rl_attempted_completion_function = Complete;
  ::using_history();
}

void StopLineEditing() { g_completions = nullptr; }

bool EditLine(std::string* line) {
  char* read = ::readline("integration-host> ");
  if (read == nullptr) return false;
  *line = read;
  if (!line->empty()) ::add_history(read);
  std::free(read);
  return true;
}

}  // namespace host
