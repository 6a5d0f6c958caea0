#include <cstdio>

#include "platform/ui/SystemMessageBox.h"

namespace platform::ui {

// No window system here: the text and a line end go to standard error.
void ShowSystemMessageBox(MessageBoxStyle, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace platform::ui
