// The shell's line editing at a terminal: libedit, with a history kept in a
// file of the host tree and completion of command and device names (names
// with blanks quoted).

#include <editline/readline.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/host/LineEditor.h"
#include "tools/host/Shell.h"

namespace host {

namespace {

// The words completion offers; the line editor's callbacks take no context.
const std::vector<std::string>* g_completions = nullptr;
std::vector<std::string> g_matches;
std::string g_historyFile;  // empty: the history is not written back

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }
bool g_typed = false;  // a key was read since the prompt

int ReadByte(int fd) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR && g_interrupted == 0) continue;
    return -1;  // the end of input, or Ctrl+C
  }
}

// The terminal's keys one character at a time, as the line editor would
// read them (UTF-8 where the locale's characters take more than a byte), so
// that a Ctrl+C can tell a half-typed line from an empty one and ends the
// read instead of being retried.
int ReadKey(FILE* stream) {
  const int fd = ::fileno(stream);
  const int lead = ReadByte(fd);
  if (lead < 0) return -1;
  g_typed = true;
  if (lead < 0x80 || MB_CUR_MAX == 1) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  int code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : lead & 0x1F;
  if (extra == 0) return lead;
  for (int i = 0; i < extra; ++i) {
    const int next = ReadByte(fd);
    if (next < 0) return -1;
    code = (code << 6) | (next & 0x3F);
  }
  return code;
}

char* NextCompletion(const char* text, int state) {
  static std::size_t next = 0;
  if (state == 0) {
    next = 0;
    g_matches = g_completions != nullptr ? CompleteShellWord(text, *g_completions) : std::vector<std::string>{};
  }
  if (next < g_matches.size()) return ::strdup(g_matches[next++].c_str());
  return nullptr;
}

char** Complete(const char* text, int, int) {
  rl_attempted_completion_over = 1;
  return rl_completion_matches(text, NextCompletion);
}

// The history file, opened for reading only when it is a plain file of this
// user's: anything else (a FIFO, a directory, another user's file) is left
// alone with one line on standard error, and is not written either.
void ReadHistory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;  // written at the end
    std::fprintf(stderr, "integration-host: the shell history %s cannot be read (%s); it is not kept\n",
                 path.c_str(), std::strerror(errno));
    g_historyFile.clear();
    return;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    std::fprintf(stderr,
                 "integration-host: the shell history %s is not a file of this user's; it is "
                 "ignored and not kept\n",
                 path.c_str());
    ::close(fd);
    g_historyFile.clear();
    return;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Only the newest lines are kept; a runaway file is not read whole.
    if (text.size() > 64 * kShellHistoryLines * 16) text.erase(0, text.size() / 2);
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    if (!entry.empty()) ::add_history(entry.c_str());
    start = end + 1;
  }
}

// Written beside the file and renamed over it, so that a kill leaves the old
// history or the new, created owner-only.
void WriteHistory(const std::string& path) {
  std::string text;
  for (int i = 0; i < history_length; ++i) {
    HIST_ENTRY* entry = ::history_get(history_base + i);
    if (entry != nullptr && entry->line != nullptr && entry->line[0] != '\0') {
      text += entry->line;
      text += '\n';
    }
  }
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) written += static_cast<std::size_t>(put);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (fd >= 0) ::unlink(temporary.c_str());
    std::fprintf(stderr, "integration-host: the shell history could not be written to %s\n", path.c_str());
  }
}

}  // namespace

void StartLineEditing(const std::vector<std::string>* completions, const std::string& historyFile) {
  g_completions = completions;
  rl_attempted_completion_function = Complete;
  // A word starts after a blank only, so that a name's opening quote is
  // part of the word completion replaces.
  static char breaks[] = " \t";
  rl_basic_word_break_characters = breaks;
  // Ctrl+C is the shell's own (the line editor neither catches nor passes on
  // the signal).
  rl_catch_signals = 0;
  rl_getc_function = ReadKey;
  ::using_history();
  ::stifle_history(static_cast<int>(kShellHistoryLines));
  g_historyFile = historyFile;
  if (!historyFile.empty()) ReadHistory(historyFile);
}

void StopLineEditing() {
  if (!g_historyFile.empty()) WriteHistory(g_historyFile);
  g_historyFile.clear();
  g_completions = nullptr;
}

EditResult EditLine(std::string* line) {
  // Without SA_RESTART the terminal read ends at Ctrl+C.
  struct sigaction interrupt {}, previous {};
  interrupt.sa_handler = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  g_interrupted = 0;
  g_typed = false;
  ::sigaction(SIGINT, &interrupt, &previous);
  char* read = ::readline("integration-host> ");
  ::sigaction(SIGINT, &previous, nullptr);
  if (g_interrupted != 0) {
    std::free(read);
    return g_typed ? EditResult::kInterrupted : EditResult::kInterruptedEmpty;
  }
  if (read == nullptr) return EditResult::kEnd;
  *line = read;
  if (!line->empty()) ::add_history(read);
  std::free(read);
  return EditResult::kLine;
}

}  // namespace host
