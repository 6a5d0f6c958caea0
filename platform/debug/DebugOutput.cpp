#include "platform/debug/DebugOutput.h"

#include <cstdio>
#include <mutex>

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
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  DebugOutputHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

}  // namespace platform::debug
