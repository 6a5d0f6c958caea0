#include <windows.h>

#include "platform/ui/SystemMessageBox.h"

namespace platform::ui {

// The message is the box's only text (its caption is empty). An alert has
// only an OK button and no icon, comes to the foreground and stays on top of
// every window, system-modal; a plain box has only an OK button.
void ShowSystemMessageBox(MessageBoxStyle style, const std::string& text) {
  const UINT flags = style == MessageBoxStyle::kAlert
                         ? MB_OK | MB_SETFOREGROUND | MB_TOPMOST | MB_SYSTEMMODAL
                         : MB_OK;
  ::MessageBoxA(nullptr, text.c_str(), "", flags);
}

}  // namespace platform::ui
