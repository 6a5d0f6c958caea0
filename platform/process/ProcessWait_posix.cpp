// Waiting for a child together with the calling thread's message queue and an
// output pipe. Apart from the rest of the process layer because it needs the
// message queue, which a start alone does not.

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>

#include "platform/process/Process.h"
#include "platform/ui/MessageQueue.h"

namespace platform::process {
namespace {

int Fd(const Handle& handle) { return static_cast<int>(handle.Native()); }

// How long a wait without a process descriptor waits at most before it looks
// at the child again, in milliseconds.
constexpr int kLongestLook = 20;

}  // namespace

WaitResult Process::Wait(bool wakeOnInput, OutputDrain* drain) {
  return WaitUntil(std::chrono::steady_clock::time_point::max(), wakeOnInput, drain);
}

WaitResult Process::WaitUntil(std::chrono::steady_clock::time_point deadline, bool wakeOnInput,
                              OutputDrain* drain) {
  if (!IsValid()) return WaitResult::kFailed;
  if (ended_) return WaitResult::kEnded;
  bool draining = drain != nullptr && drain->readEnd != nullptr && drain->readEnd->IsValid();
  const int wake = wakeOnInput ? platform::ui::QueueWakeDescriptor() : -1;
  std::array<char, kPipeChunkSize> chunk;
  // Without a process descriptor (slot 0 then watches nothing) the child is
  // looked at after every wake-up and timed wait, the wait growing from 1 ms.
  const bool byDescriptor = processHandle_.IsValid();
  int look = 1;
  for (;;) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    watched[count++] = pollfd{byDescriptor ? Fd(processHandle_) : -1, POLLIN, 0};
    const nfds_t wakeAt = wake >= 0 ? count : 0;
    if (wake >= 0) watched[count++] = pollfd{wake, POLLIN, 0};
    const nfds_t drainAt = draining ? count : 0;
    if (draining) watched[count++] = pollfd{Fd(*drain->readEnd), POLLIN, 0};

    int timeout = byDescriptor ? -1 : look;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return HasEnded() ? WaitResult::kEnded : WaitResult::kTimedOut;
      const int bounded = static_cast<int>(std::min<long long>(left, 1 << 30));
      timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
    }
    if (::poll(watched.data(), count, timeout) < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (!byDescriptor) {
      if (ReapIfEnded()) return WaitResult::kEnded;
      look = std::min(look * 2, kLongestLook);
    } else if ((watched[0].revents & POLLIN) != 0) {
      Reap();
      return WaitResult::kEnded;
    }
    if (watched[0].revents != 0) return WaitResult::kFailed;
    if (wakeAt != 0 && (watched[wakeAt].revents & POLLIN) != 0) return WaitResult::kInput;
    if (drainAt != 0 && watched[drainAt].revents != 0) {
      const std::ptrdiff_t got = ReadPipe(*drain->readEnd, chunk.data(), chunk.size());
      if (got > 0) {
        drain->onChunk(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      } else {
        draining = false;  // end of file or a broken pipe: nothing more to drain
      }
    }
  }
}

}  // namespace platform::process
