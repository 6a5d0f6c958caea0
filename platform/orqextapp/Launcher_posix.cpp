#include "platform/orqextapp/Launcher.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::orqextapp {
namespace {

// Messages on the status pipe: two ints, a tag and a value.
enum StatusTag : int {
  kStarted = 1,       // value: the program's pid (sent by the intermediate child)
  kExecFailed = 2,    // value: errno of execve (sent by the program's process)
  kDetachFailed = 3,  // value: errno of setsid or the second fork
};

// Async-signal-safe: used between fork and exec only.
void SendStatus(int fd, int tag, int value) {
  const int message[2] = {tag, value};
  const char* bytes = reinterpret_cast<const char*>(message);
  std::size_t left = sizeof message;
  while (left > 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Marks every descriptor from 3 up close-on-exec, so that only the standard
// three survive the exec. Async-signal-safe.
void CloseOnExecAboveStandard(int highestDescriptor) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd <= highestDescriptor; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The program's side of the fork: runs in the grandchild, async-signal-safe.
[[noreturn]] void ExecProgram(int statusFd, const char* program, char* const* argv,
                              char* const* envp, int highestDescriptor) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  CloseOnExecAboveStandard(highestDescriptor);
  ::execve(program, argv, envp);
  SendStatus(statusFd, kExecFailed, errno);
  ::_exit(127);
}

int HighestDescriptor() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 1'048'576) {
    return 1'048'575;
  }
  return static_cast<int>(limit.rlim_cur) - 1;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> items;
  if (line.empty()) return items;
  std::size_t at = 0;
  while (true) {
    bool quoted = false;
    if (at < line.size() && line[at] == '"') {
      for (std::size_t close = at + 1; close < line.size(); ++close) {
        if (line[close] == '"' && (close + 1 == line.size() || line[close + 1] == ' ')) {
          items.emplace_back(line.substr(at + 1, close - at - 1));
          at = close + 1;
          quoted = true;
          break;
        }
      }
    }
    if (!quoted) {
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      items.emplace_back(line.substr(at, end - at));
      at = end;
    }
    if (at >= line.size()) break;
    ++at;  // the one blank before the next item, which may be empty
    if (at == line.size()) {
      items.emplace_back();
      break;
    }
  }
  return items;
}

LaunchResult LaunchDetached(const std::string& program, const std::vector<std::string>& arguments) {
  LaunchResult result;
  if (program.empty() || arguments.empty()) {
    result.failure = "no program";
    return result;
  }
  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are made.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* const* envp = environ;
  const int highestDescriptor = HighestDescriptor();

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    result.failure = fmt::format("status pipe: {}", ErrnoText(errno));
    return result;
  }
  // Keep the pipe off the standard descriptors even when the host has closed
  // some of them.
  for (int& end : pipeEnds) {
    if (end < 3) {
      const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
      ::close(end);
      end = moved;
    }
  }
  if (pipeEnds[0] < 0 || pipeEnds[1] < 0) {
    result.failure = fmt::format("status pipe: {}", ErrnoText(errno));
    for (const int end : pipeEnds) {
      if (end >= 0) ::close(end);
    }
    return result;
  }
  const int readEnd = pipeEnds[0];
  const int writeEnd = pipeEnds[1];

  // No signal handler of the host may run in the children before the
  // grandchild resets the dispositions.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    ::close(readEnd);
    if (::setsid() < 0) {
      SendStatus(writeEnd, kDetachFailed, errno);
      ::_exit(1);
    }
    // _Fork: async-signal-safe, unlike fork in the child of a threaded host.
    const pid_t grandchild = ::_Fork();
    if (grandchild < 0) {
      SendStatus(writeEnd, kDetachFailed, errno);
      ::_exit(1);
    }
    if (grandchild == 0) ExecProgram(writeEnd, program.c_str(), argv.data(), envp, highestDescriptor);
    SendStatus(writeEnd, kStarted, grandchild);
    ::_exit(0);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(writeEnd);
  if (intermediate < 0) {
    ::close(readEnd);
    result.failure = fmt::format("fork: {}", ErrnoText(forkError));
    return result;
  }

  // The pipe reaches end of file once the intermediate child has exited and
  // the grandchild has executed the program (or died trying).
  pid_t started = 0;
  int execError = 0;
  int detachError = 0;
  int message[2];
  std::size_t filled = 0;
  while (true) {
    const ssize_t n = ::read(readEnd, reinterpret_cast<char*>(message) + filled,
                             sizeof message - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled < sizeof message) continue;
    filled = 0;
    if (message[0] == kStarted) started = message[1];
    if (message[0] == kExecFailed) execError = message[1];
    if (message[0] == kDetachFailed) detachError = message[1];
  }
  ::close(readEnd);
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }

  if (detachError != 0) {
    result.failure = fmt::format("detaching: {}", ErrnoText(detachError));
  } else if (execError != 0) {
    result.failure = fmt::format("executing {}: {}", program, ErrnoText(execError));
  } else if (started <= 0) {
    result.failure = "the starting process ended without a report";
  } else {
    result.processId = started;
  }
  return result;
}

}  // namespace platform::orqextapp
