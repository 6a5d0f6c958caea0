// The component process channel over an unnamed socket pair.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <thread>

#include "integration/ComponentCallChannel.h"

namespace integration::component_channel {
namespace {

// Milliseconds until `deadline` for poll, rounded up; -1 for none.
int PollTimeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounding up matters: with 0.4 ms left, poll gets 1 and not 0, which would end the wait before
  // the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  // After the deadline poll still looks once without waiting, so bytes that have already arrived
  // are read.
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

void CloseHandleOf(NativeHandle handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

bool CreateChannel(ChannelEnd* parent, ChildSide* child) {
  int pair[2];
  // Close-on-exec on both ends keeps them out of programs started meanwhile; a child gets its end
  // only by an explicit copy.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  *parent = ChannelEnd(pair[0], pair[0]);
  child->input = child->output = pair[1];
  return true;
}

bool WriteAll(NativeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::send(static_cast<int>(handle), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      // A signal before anything was sent is no failure. After a partial send the loop goes on
      // with the rest.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

ReadResult ReadExactly(NativeHandle handle, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::size_t done = 0;
  while (done < size) {
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    // The timeout is worked out anew each round from the fixed deadline, so interruptions or bytes
    // that trickle in do not lengthen the wait.
    const int ready = ::poll(&watched, 1, PollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReadResult::kFailed;
    }
    if (ready == 0) return ReadResult::kTimedOut;
    const ssize_t got = ::recv(static_cast<int>(handle), buffer + done, size - done, 0);
    // An orderly close counts as kEnded even when part of the bytes came; those stay in the
    // buffer, but the caller is not told how many.
    if (got == 0) return ReadResult::kEnded;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? ReadResult::kEnded : ReadResult::kFailed;
    }
    done += static_cast<std::size_t>(got);
  }
  return ReadResult::kDone;
}

bool TakeStandardChannel(ChannelEnd* channel) {
  // Both standard handles are the one socket; one close-on-exec copy of it
  // is the channel.
  const int socket = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (socket < 0) return false;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // dup2 closes the inherited socket copies at 0 and 1. Its results are not close-on-exec, so
  // programs the module starts still get standard handles.
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (null >= 0) ::close(null);
    ::close(socket);
    return false;
  }
  ::close(null);
  *channel = ChannelEnd(socket, socket);
  return true;
}

}  // namespace integration::component_channel

namespace integration::component_channel {

std::int64_t CurrentProcessId() { return ::getpid(); }

void EndAtOnceOnFault() {}

bool EndWithParent(std::int64_t parentId) {
  // A child whose parent ends is given another; its parent's id changes.
  if (::getppid() != static_cast<pid_t>(parentId)) return false;
  try {
    std::thread([parentId] {
      while (::getppid() == static_cast<pid_t>(parentId)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      // Ends without running destructors or exit handlers, which could wait for a component that
      // hangs.
      std::_Exit(0);
    }).detach();
  } catch (...) {
    return false;
  }
  return true;
}

std::string DescribeExit(std::uint32_t code) {
  // The process layer reports 128 plus the signal's number for a child that
  // a signal ended.
  if (code > 128 && code < 128 + 65) {
    // For example 139 - 128 = 11, SIGSEGV on Linux, gives "segmentation fault", and 129 gives
    // "signal 1"; an exit code of 3 never gets here.
    switch (code - 128) {
      case SIGSEGV: return "segmentation fault";
      case SIGBUS: return "bus error";
      case SIGILL: return "illegal instruction";
      case SIGFPE: return "arithmetic fault";
      case SIGABRT: return "aborted";
      case SIGKILL: return "killed";
      case SIGTERM: return "terminated";
      default: return "signal " + std::to_string(code - 128);
    }
  }
  return "exit code " + std::to_string(code);
}

}  // namespace integration::component_channel
