#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/process/Process.h"

namespace platform::process {
namespace {

// Anonymous pipes cannot be waited on, so while a drain is wanted the wait
// looks at the pipe between timed waits, growing from 1 ms to this many
// milliseconds while nothing comes, and at once again after a chunk.
constexpr DWORD kLongestLook = 20;

}  // namespace

WaitResult Process::Wait(bool wakeOnInput, OutputDrain* drain) {
  return WaitUntil(std::chrono::steady_clock::time_point::max(), wakeOnInput, drain);
}

WaitResult Process::WaitUntil(std::chrono::steady_clock::time_point deadline, bool wakeOnInput,
                              OutputDrain* drain) {
  if (!IsValid()) return WaitResult::kFailed;
  if (ended_) return WaitResult::kEnded;
  HANDLE process = reinterpret_cast<HANDLE>(processHandle_.Native());
  bool draining = drain != nullptr && drain->readEnd != nullptr && drain->readEnd->IsValid();
  std::array<char, kPipeChunkSize> chunk;
  DWORD look = 1;
  for (;;) {
    DWORD timeout = draining ? look : INFINITE;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return HasEnded() ? WaitResult::kEnded : WaitResult::kTimedOut;
      timeout = std::min<DWORD>(timeout, static_cast<DWORD>(std::min<long long>(left, 1 << 30)));
    }
    // All input (0x04FF) wakes the wait, as the caller's message loop needs.
    const DWORD woke = wakeOnInput
                           ? ::MsgWaitForMultipleObjects(1, &process, FALSE, timeout, QS_ALLINPUT)
                           : ::WaitForSingleObject(process, timeout);
    if (woke == WAIT_OBJECT_0) {
      ended_ = true;
      return WaitResult::kEnded;
    }
    if (wakeOnInput && woke == WAIT_OBJECT_0 + 1) return WaitResult::kInput;
    if (woke != WAIT_TIMEOUT) return WaitResult::kFailed;
    look = std::min<DWORD>(look * 2, kLongestLook);
    while (draining) {
      DWORD available = 0;
      HANDLE pipe = reinterpret_cast<HANDLE>(drain->readEnd->Native());
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        draining = false;  // every write end is closed: nothing more to drain
        break;
      }
      if (available == 0) break;
      const std::ptrdiff_t got =
          ReadPipe(*drain->readEnd, chunk.data(), std::min<std::size_t>(available, chunk.size()));
      if (got <= 0) {
        draining = false;
        break;
      }
      drain->onChunk(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      look = 1;
    }
  }
}

}  // namespace platform::process
