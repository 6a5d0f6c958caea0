/*
 * Keeps one process-wide handler slot, stored in record form, and routes each box to it or, when
 * the slot is empty, to the system box.
 */
#include "platform/ui/MessageBox.h"

#include <mutex>
#include <utility>

#include "platform/ui/SystemMessageBox.h"

namespace platform::ui {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
MessageBoxRecordHandler& Handler() {
  static MessageBoxRecordHandler handler;
  return handler;
}

MessageBoxRecordHandler Install(MessageBoxRecordHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  MessageBoxRecordHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

}  // namespace

void ShowMessageBox(MessageBoxStyle style, const std::string& text) {
  ShowMessageBox(style, text, MessageBoxRecord{});
}

void ShowMessageBox(MessageBoxStyle style, const std::string& text, const MessageBoxRecord& record) {
  MessageBoxRecordHandler handler;
  {
    // The lock covers only the copy: the mutex is not recursive, so a handler that shows a box or
    // installs another handler would otherwise deadlock. A handler just replaced may therefore
    // still be running.
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(style, text, record);
  } else {
    ShowSystemMessageBox(style, text);
  }
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // A null handler must become an empty record handler; wrapped in the lambda it would count as
  // installed and throw when called.
  MessageBoxRecordHandler previous = Install(
      handler ? MessageBoxRecordHandler([handler = std::move(handler)](
                                            MessageBoxStyle style, const std::string& text,
                                            const MessageBoxRecord&) { handler(style, text); })
              : MessageBoxRecordHandler());
  // Empty stays empty, so handing the result back restores the system box.
  if (!previous) return {};
  return [previous = std::move(previous)](MessageBoxStyle style, const std::string& text) {
    previous(style, text, MessageBoxRecord{});
  };
}

MessageBoxRecordHandler SetMessageBoxRecordHandler(MessageBoxRecordHandler handler) {
  return Install(std::move(handler));
}

}  // namespace platform::ui
