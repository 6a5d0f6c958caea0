// The calling thread's real message queue and message-only windows.

#include <windows.h>

#include <memory>

#include "platform/ui/MessageQueue.h"

namespace platform::ui {
namespace {

constexpr wchar_t kWindowClass[] = L"IntegrationsMessageWindow";

Message FromMsg(const MSG& m) {
  return Message{reinterpret_cast<WindowHandle>(m.hwnd), m.message,
                 static_cast<std::uintptr_t>(m.wParam), static_cast<std::intptr_t>(m.lParam)};
}

MSG ToMsg(const Message& m) {
  MSG msg{};
  msg.hwnd = reinterpret_cast<HWND>(m.window);
  msg.message = m.message;
  msg.wParam = static_cast<WPARAM>(m.wParam);
  msg.lParam = static_cast<LPARAM>(m.lParam);
  return msg;
}

// The procedure is attached once the window exists, so the messages that the
// system sends while it creates the window get the default handling; from
// then on every message goes to the procedure, and the procedure goes with
// the window.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* procedure = reinterpret_cast<WindowProcedure*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete procedure;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  if (procedure == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return static_cast<LRESULT>((*procedure)(
      Message{reinterpret_cast<WindowHandle>(window), message, static_cast<std::uintptr_t>(wParam),
              static_cast<std::intptr_t>(lParam)}));
}

bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

ThreadId CurrentThreadId() {
  // A thread's queue exists once it has looked at it.
  MSG ignored;
  ::PeekMessageW(&ignored, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  return ::GetCurrentThreadId();
}

WindowHandle CreateMessageWindow(WindowProcedure procedure) {
  if (!procedure || !RegisterWindowClass()) return 0;
  HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 0;
  ::SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new WindowProcedure(std::move(procedure))));
  return reinterpret_cast<WindowHandle>(window);
}

bool DestroyMessageWindow(WindowHandle window) {
  HWND handle = reinterpret_cast<HWND>(window);
  return window != 0 && ::IsWindow(handle) && ::DestroyWindow(handle);
}

bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) {
  HWND handle = reinterpret_cast<HWND>(window);
  return window != 0 && ::IsWindow(handle) &&
         ::PostMessageW(handle, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

bool PostThreadQueueMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  if (thread == 0) return false;  // no thread has it (the system may take 0 for its own)
  return ::PostThreadMessageW(static_cast<DWORD>(thread), message, static_cast<WPARAM>(wParam),
                              static_cast<LPARAM>(lParam)) != 0;
}

void PostQuit(int exitCode) { ::PostQuitMessage(exitCode); }

bool PeekQueueMessage(Message* message, PeekMode mode) {
  MSG m{};
  if (!::PeekMessageW(&m, nullptr, 0, 0, mode == PeekMode::kRemove ? PM_REMOVE : PM_NOREMOVE)) {
    return false;
  }
  if (message != nullptr) *message = FromMsg(m);
  return true;
}

int GetQueueMessage(Message* message) {
  if (message == nullptr) return -1;
  MSG m{};
  const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
  if (got == -1) return -1;
  *message = FromMsg(m);
  return got == 0 ? 0 : 1;
}

bool TranslateQueueMessage(const Message& message) {
  const MSG m = ToMsg(message);
  return ::TranslateMessage(&m) != 0;
}

std::intptr_t DispatchQueueMessage(const Message& message) {
  const MSG m = ToMsg(message);
  return static_cast<std::intptr_t>(::DispatchMessageW(&m));
}

// Waits watch the queue itself (MsgWaitForMultipleObjects): no descriptor.
int QueueWakeDescriptor() { return -1; }

}  // namespace platform::ui
