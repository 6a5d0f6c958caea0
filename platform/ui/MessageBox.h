#pragma once

// Message boxes. The host installs a handler that shows them; the default
// handler writes the text and a line end to standard error. A box is modal:
// ShowMessageBox returns when the handler returns.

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

using MessageBoxHandler = std::function<void(MessageBoxStyle style, const std::string& text)>;

INTEGRATIONS_API void ShowMessageBox(MessageBoxStyle style, const std::string& text);

// Installs `handler` and returns the one it replaces. A null handler restores
// the default.
INTEGRATIONS_API MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace platform::ui
