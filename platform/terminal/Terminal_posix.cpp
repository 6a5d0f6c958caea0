/*
 * Answers whether a standard stream is a terminal by passing its descriptor to isatty, whose 0
 * covers errors too.
 */
#include "platform/terminal/Terminal.h"

#include <unistd.h>

namespace platform::terminal {

bool IsTerminal(StandardStream stream) {
  const int descriptor = stream == StandardStream::kInput    ? STDIN_FILENO
                         : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                             : STDERR_FILENO;
  return ::isatty(descriptor) != 0;
}

}  // namespace platform::terminal
