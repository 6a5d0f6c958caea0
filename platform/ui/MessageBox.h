#pragma once

// Message boxes. The host installs a handler that shows them; the default
// handler writes the text and a line end to standard error. A box is modal:
// ShowMessageBox returns when the handler returns.
//
// Beside its text, unchanged, every box carries a record of what it is
// about (MessageBoxRecord), so that a host decides what a box means from
// fields and never by reading the text.
//
// Threads: the handler is called on the thread that shows the box. That is
// the thread calling into the library (the host's thread) for every box but
// one: the report that a component call has not returned is shown by the
// library's call watch, on a thread of its own, while the call is still
// running. A handler must therefore be safe to call from a second thread;
// it is never called for one box from two threads.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Export.h"

namespace platform::ui {

enum class MessageBoxStyle {
  // OK button only, no icon, brought to the foreground, topmost, system-modal.
  kAlert,
  // OK button only, no further style flags.
  kPlain,
};

// What a box is about.
enum class MessageBoxKind {
  // No record: an operator instruction before an action, or a note.
  kNone,
  // A component call returned a failure result code (`resultCode`); the
  // library carried on with what it assumes in its place.
  kCallFailed,
  // A component's reply could not be used as it came (a missing tag, a value
  // that is no number, a cut list): the library repaired it, read around it,
  // or rejected the call.
  kReplyUnusable,
  // A component call has not returned yet (shown from the call watch's thread).
  kCallOverdue,
  // Discovery could not list an integration or read the catalogue (the
  // updater failed, the catalogue is unreadable, an entry lacks a field).
  kDiscovery,
  // The library refused a value (a setup it would not store, a name beyond a
  // limit).
  kValueRefused,
};

// The record a box carries. Empty texts and `hasResultCode` false mean that
// the box is not about that field.
struct MessageBoxRecord {
  MessageBoxKind kind = MessageBoxKind::kNone;
  bool hasResultCode = false;
  std::int32_t resultCode = 0;     // the component's result code, as returned
  std::string method;              // the component method ("RunCommand")
  std::string integrationType;     // the integration (its type or name)
  std::string instanceName;        // the device, when the call was for one
};

using MessageBoxHandler = std::function<void(MessageBoxStyle style, const std::string& text)>;
using MessageBoxRecordHandler = std::function<void(MessageBoxStyle style, const std::string& text,
                                                   const MessageBoxRecord& record)>;

// Shows a box without a record (kind kNone), or with `record`.
INTEGRATIONS_API void ShowMessageBox(MessageBoxStyle style, const std::string& text);
INTEGRATIONS_API void ShowMessageBox(MessageBoxStyle style, const std::string& text,
                                     const MessageBoxRecord& record);

// Installs `handler` and returns the one it replaces. A null handler restores
// the default. A handler installed without the record is handed the text
// alone; the one returned hands on the text alone.
INTEGRATIONS_API MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
INTEGRATIONS_API MessageBoxRecordHandler SetMessageBoxRecordHandler(MessageBoxRecordHandler handler);

}  // namespace platform::ui
