// The shell at a console on Windows: a prompt and plain lines from the
// console (its own editing keys and, for the session, its own history), as
// libedit is not available for this build; no completion. Ctrl+C is caught
// while a line is read, so that it ends only that line.

#include <windows.h>

#include <atomic>
#include <iostream>

#include "tools/host/LineEditor.h"

namespace host {

namespace {

std::atomic<bool> g_interrupted{false};
// The console does not tell what was typed before a Ctrl+C: a Ctrl+C counts
// as on an empty line when the one before it ended the previous read.
bool g_lastInterrupted = false;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  g_interrupted = true;
  return TRUE;
}

}  // namespace

void StartLineEditing(const std::vector<std::string>*, const std::string&) {
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

EditResult EditLine(std::string* line) {
  g_interrupted = false;
  std::cout << "integration-host> " << std::flush;
  const bool read = static_cast<bool>(std::getline(std::cin, *line));
  // The console ends a read that Ctrl+C cut short before the handler has
  // run on its own thread: give it a moment to say so.
  if (!read) {
    for (int i = 0; i < 20 && !g_interrupted; ++i) ::Sleep(10);
  }
  if (g_interrupted) {
    std::cin.clear();
    const bool empty = g_lastInterrupted;
    g_lastInterrupted = true;
    return empty ? EditResult::kInterruptedEmpty : EditResult::kInterrupted;
  }
  g_lastInterrupted = false;
  return read ? EditResult::kLine : EditResult::kEnd;
}

void StopLineEditing() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

}  // namespace host
