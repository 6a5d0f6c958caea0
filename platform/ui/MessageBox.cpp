/*
 * Routes each message box to the handler the host installed, or to the system box when there is
 * none; both functions reach the one handler slot under one mutex.
 */
#include "platform/ui/MessageBox.h"

#include <mutex>

#include "platform/ui/SystemMessageBox.h"

namespace platform::ui {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

void ShowMessageBox(MessageBoxStyle style, const std::string& text) {
  MessageBoxHandler handler;
  {
    // Only the copy is made under the lock, so a running handler may itself call
    // SetMessageBoxHandler without deadlock.
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(style, text);
  } else {
    ShowSystemMessageBox(style, text);
  }
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  MessageBoxHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

}  // namespace platform::ui
