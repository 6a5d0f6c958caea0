/*
 * Sends each line to the installed handler, or to the system's channel when there is none; one
 * mutex guards the handler.
 */
#include "platform/debug/DebugOutput.h"

#include <mutex>

#include "platform/debug/SystemDebugOutput.h"

namespace platform::debug {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
DebugOutputHandler& Handler() {
  static DebugOutputHandler handler;
  return handler;
}

}  // namespace

void OutputDebugLine(const std::string& line) {
  DebugOutputHandler handler;
  {
    // The handler is copied and then called without the lock, so it may itself write lines or
    // replace the handler.
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(line);
    return;
  }
  WriteSystemDebugLine(line);
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  DebugOutputHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

}  // namespace platform::debug
