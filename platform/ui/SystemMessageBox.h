#pragma once

// Internal to the message box service: the box that shows when the host has
// installed no handler, defined by the backend's twin.

#include <string>

#include "platform/ui/MessageBox.h"

namespace platform::ui {

void ShowSystemMessageBox(MessageBoxStyle style, const std::string& text);

}  // namespace platform::ui
