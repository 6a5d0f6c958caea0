/*
 * Decides through the platform layer whether prompts can be shown and answered; one redirected
 * stream makes it false.
 */
#include "components/simulated/Terminal.h"

#include "platform/terminal/Terminal.h"

namespace simulated {

bool StandardInputAndErrorAreTerminals() {
  using platform::terminal::IsTerminal;
  using platform::terminal::StandardStream;
  return IsTerminal(StandardStream::kInput) && IsTerminal(StandardStream::kError);
}

}  // namespace simulated
