#pragma once

// Per-thread message queues: the small part of a window system's message loop
// that the library needs to keep a host's user interface alive while it waits.
//
// Every thread has its own queue, created the first time the thread calls one
// of these functions and destroyed (with the windows it created) when the
// thread ends. Other threads post into it; only the owning thread takes
// messages out. Posted messages come out in the order they were posted. A quit
// request (PostQuit) is a flag, not a queued message: it is reported once the
// queue holds nothing else, and taking it out clears it.
//
// The names avoid those of the Windows API functions on purpose, so that the
// Windows twin can include <windows.h> without its macros renaming them.

#include <cstdint>
#include <functional>

#include "platform/Export.h"

namespace platform::ui {

// Identifies a thread's queue; never 0.
using ThreadId = std::uint64_t;
// Identifies a window created by CreateMessageWindow; 0 is no window.
using WindowHandle = std::uintptr_t;

inline constexpr std::uint32_t kCloseMessage = 0x0010;
inline constexpr std::uint32_t kQuitMessage = 0x0012;
inline constexpr std::uint32_t kKeyDownMessage = 0x0100;
inline constexpr std::uint32_t kCharMessage = 0x0102;
// The first identifier free for the host's own messages.
inline constexpr std::uint32_t kUserMessage = 0x0400;

struct Message {
  WindowHandle window = 0;  // 0 for a thread message
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;  // the exit code for kQuitMessage
  std::intptr_t lParam = 0;
};

// Handles the messages dispatched to one window; its result is what
// DispatchQueueMessage returns.
using WindowProcedure = std::function<std::intptr_t(const Message& message)>;

// The calling thread's queue identifier. Creates the queue, so that other
// threads can post to it from then on.
INTEGRATIONS_API ThreadId CurrentThreadId();

// Creates a window owned by the calling thread whose messages go to
// `procedure`. Returns 0 when `procedure` is empty. The window lives until
// DestroyMessageWindow or the end of its thread.
INTEGRATIONS_API WindowHandle CreateMessageWindow(WindowProcedure procedure);
// False when `window` does not exist (any more).
INTEGRATIONS_API bool DestroyMessageWindow(WindowHandle window);

// Queues a message for `window` on its owning thread's queue. Callable from any
// thread. False when the window does not exist.
INTEGRATIONS_API bool PostWindowMessage(WindowHandle window, std::uint32_t message,
                                        std::uintptr_t wParam, std::intptr_t lParam);
// Queues a thread message (window 0) on `thread`'s queue. Callable from any
// thread. False when that thread has no queue (never made one, or ended).
INTEGRATIONS_API bool PostThreadQueueMessage(ThreadId thread, std::uint32_t message,
                                             std::uintptr_t wParam, std::intptr_t lParam);
// Asks the calling thread's message loop to end with `exitCode`.
INTEGRATIONS_API void PostQuit(int exitCode);

enum class PeekMode { kKeep, kRemove };

// Looks at the calling thread's next message without waiting. False when the
// queue is empty and no quit is pending. With kRemove the message is taken out
// (a reported quit request is cleared).
INTEGRATIONS_API bool PeekQueueMessage(Message* message, PeekMode mode);

// Takes the calling thread's next message, waiting for one as long as it
// takes. Returns a positive value for an ordinary message, 0 for a quit
// message (its exit code in wParam) and -1 when `message` is null.
INTEGRATIONS_API int GetQueueMessage(Message* message);

// Turns a key-down message for a printable character (wParam 0x20..0x7E) into
// a character message with the same wParam, posted to the same window on the
// calling thread's queue. True when it posted one.
INTEGRATIONS_API bool TranslateQueueMessage(const Message& message);

// Calls the procedure of the message's window and returns its result. Thread
// messages and messages for windows that no longer exist go nowhere (0).
INTEGRATIONS_API std::intptr_t DispatchQueueMessage(const Message& message);

// A descriptor that polls readable exactly while the calling thread's queue
// holds a message or a quit request, so that a wait for other descriptors can
// also wake for input. Owned by the queue; valid while the thread lives.
// (The Windows twin has no such descriptor: its waits watch the queue
// directly.)
int QueueWakeDescriptor();

}  // namespace platform::ui
