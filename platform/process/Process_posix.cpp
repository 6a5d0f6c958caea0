#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/ui/MessageQueue.h"

extern char** environ;

namespace platform::process {
namespace {

int Fd(const Handle& handle) { return static_cast<int>(handle.Native()); }

// Exit code of a child that could not run its program.
constexpr int kCannotRun = 127;

int OpenProcessDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Checks what can be checked before the program runs: the file exists, is a
// regular file and may be executed.
int CheckRunnable(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct ChildPlan {
  const char* path;
  char* const* argv;
  std::array<int, 3> standard;  // -1: keep the inherited descriptor
  int hold;                     // 1 byte: run the program; end of file: give up
  int report;                   // receives errno when exec fails
  bool detached;
  int descriptorLimit;
};

void WriteReport(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

// Reports errno on the report channel and ends the child.
[[noreturn]] void Fail(int report) {
  WriteReport(report, errno);
  ::_exit(kCannotRun);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  if (plan.detached) ::setsid();

  // Copy everything the child keeps to descriptors from 5 up first, so that
  // installing one cannot overwrite the source of another; then install the
  // standard handles, the hold channel as 3 and the report channel as 4, and
  // close all the rest: whatever the host (or another thread starting a child
  // at the same time) has open never reaches the program.
  constexpr int kFirstFree = 5;
  std::array<int, 3> moved{-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (plan.standard[i] < 0) continue;
    moved[i] = ::fcntl(plan.standard[i], F_DUPFD_CLOEXEC, kFirstFree);
    if (moved[i] < 0) Fail(plan.report);
  }
  const int hold = ::fcntl(plan.hold, F_DUPFD_CLOEXEC, kFirstFree);
  const int report = ::fcntl(plan.report, F_DUPFD_CLOEXEC, kFirstFree);
  if (hold < 0 || report < 0) Fail(plan.report);
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) Fail(report);
  }
  if (::dup3(hold, 3, O_CLOEXEC) < 0 || ::dup3(report, 4, O_CLOEXEC) < 0) Fail(report);
  if (::close_range(kFirstFree, ~0U, 0) != 0) {
    for (int fd = kFirstFree; fd < plan.descriptorLimit; ++fd) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  char go = 0;
  ssize_t got;
  while ((got = ::read(3, &go, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) ::_exit(kCannotRun);

  ::execve(plan.path, plan.argv, environ);
  Fail(4);
}

int DescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur);
}

void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the host ends.
  }
}

}  // namespace

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = kNoHandle;
  }
  return *this;
}

bool Handle::Close() {
  if (native_ == kNoHandle) return false;
  const int result = ::close(static_cast<int>(native_));
  native_ = kNoHandle;
  // On Linux the descriptor is released even when close reports EINTR.
  return result == 0 || errno == EINTR;
}

bool CreatePipe(ParentEnd parentEnd, Handle* parentSide, Handle* childSide) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  Handle readEnd(ends[0]);
  Handle writeEnd(ends[1]);
  if (parentEnd == ParentEnd::kRead) {
    *parentSide = std::move(readEnd);
    *childSide = std::move(writeEnd);
  } else {
    *parentSide = std::move(writeEnd);
    *childSide = std::move(readEnd);
  }
  return true;
}

std::ptrdiff_t ReadPipe(const Handle& readEnd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(Fd(readEnd), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool StartProcess(const StartInfo& info, Process* process, int* error) {
  const auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return false;
  };
  if (info.applicationName.empty()) return fail(ENOENT);
  if (info.suspended) {
    if (const int code = CheckRunnable(info.applicationName); code != 0) return fail(code);
  }

  std::vector<char*> argv;
  argv.reserve(info.arguments.size() + 2);
  argv.push_back(const_cast<char*>(info.applicationName.c_str()));
  for (const std::string& argument : info.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const std::array<const Handle*, 3> given{info.standardInput, info.standardOutput,
                                           info.standardError};
  Handle nullDevice;
  ChildPlan plan{info.applicationName.c_str(),
                 argv.data(),
                 {-1, -1, -1},
                 -1,
                 -1,
                 info.detached,
                 DescriptorLimit()};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr && given[i]->IsValid()) {
      plan.standard[i] = Fd(*given[i]);
    } else if (info.detached) {
      if (!nullDevice.IsValid()) {
        nullDevice = Handle(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!nullDevice.IsValid()) return fail(errno);
      }
      plan.standard[i] = Fd(nullDevice);
    }
  }

  // The hold channel is a socket so that releasing a child that has died
  // meanwhile gives EPIPE instead of raising SIGPIPE in the host.
  int hold[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold) != 0) return fail(errno);
  Handle holdChild(hold[0]);
  Handle holdParent(hold[1]);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  Handle reportParent(report[0]);
  Handle reportChild(report[1]);
  plan.hold = Fd(holdChild);
  plan.report = Fd(reportChild);

  // Signals stay blocked across the fork so that none of the host's handlers
  // runs in the child before it has reset them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  holdChild.Close();
  reportChild.Close();
  if (pid < 0) return fail(forkError);

  Process started;
  started.id_ = pid;
  started.hold_ = std::move(holdParent);
  started.report_ = std::move(reportParent);
  started.processHandle_ = Handle(OpenProcessDescriptor(pid));
  if (!started.processHandle_.IsValid()) {
    const int code = errno;
    // The child is still held: giving up the hold ends it, and it is ours to reap.
    started.hold_.Close();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    started.id_ = 0;
    return fail(code);
  }
  if (!info.suspended) {
    int code = 0;
    if (!started.Release(&code)) return fail(code);
  }
  *process = std::move(started);
  return true;
}

Process::~Process() { Close(); }

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Close();
    id_ = other.id_;
    processHandle_ = std::move(other.processHandle_);
    hold_ = std::move(other.hold_);
    report_ = std::move(other.report_);
    ended_ = other.ended_;
    statusKnown_ = other.statusKnown_;
    status_ = other.status_;
    other.id_ = 0;
    other.ended_ = false;
    other.statusKnown_ = false;
  }
  return *this;
}

bool Process::Resume(int* error) {
  if (!IsValid()) {
    if (error != nullptr) *error = ECHILD;
    return false;
  }
  int code = 0;
  if (Release(&code)) return true;
  if (error != nullptr) *error = code;
  return false;
}

// Lets the held child go on to exec and learns whether the exec succeeded:
// the report channel ends (close-on-exec) when it did and carries errno when
// it did not.
bool Process::Release(int* error) {
  if (!hold_.IsValid()) return true;
  const char go = 1;
  ssize_t sent;
  while ((sent = ::send(Fd(hold_), &go, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  const int sendError = errno;
  hold_.Close();
  int reported = 0;
  std::size_t got = 0;
  while (got < sizeof reported) {
    const std::ptrdiff_t part =
        ReadPipe(report_, reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  report_.Close();
  if (sent == 1 && got == 0) return true;
  *error = got == sizeof reported ? reported : (sent == 1 ? EIO : sendError);
  Reap();
  return false;
}

void Process::Reap() {
  if (ended_) return;
  ended_ = true;
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(static_cast<pid_t>(id_), &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited == id_) {
    statusKnown_ = true;
    status_ = status;
  }
}

bool Process::HasEnded() {
  if (!IsValid()) return false;
  if (ended_) return true;
  pollfd watched{Fd(processHandle_), POLLIN, 0};
  if (::poll(&watched, 1, 0) != 1 || (watched.revents & POLLIN) == 0) return false;
  Reap();
  return true;
}

WaitResult Process::Wait(bool wakeOnInput, OutputDrain* drain) {
  if (!IsValid()) return WaitResult::kFailed;
  if (ended_) return WaitResult::kEnded;
  bool draining = drain != nullptr && drain->readEnd != nullptr && drain->readEnd->IsValid();
  const int wake = wakeOnInput ? platform::ui::QueueWakeDescriptor() : -1;
  std::array<char, kPipeChunkSize> chunk;
  for (;;) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    watched[count++] = pollfd{Fd(processHandle_), POLLIN, 0};
    const nfds_t wakeAt = wake >= 0 ? count : 0;
    if (wake >= 0) watched[count++] = pollfd{wake, POLLIN, 0};
    const nfds_t drainAt = draining ? count : 0;
    if (draining) watched[count++] = pollfd{Fd(*drain->readEnd), POLLIN, 0};

    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if ((watched[0].revents & POLLIN) != 0) {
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

bool Process::ExitCode(std::uint32_t* code) {
  if (!IsValid()) return false;
  if (!HasEnded()) {
    *code = kStillActive;
    return true;
  }
  if (!statusKnown_) return false;
  if (WIFEXITED(status_)) {
    *code = static_cast<std::uint32_t>(WEXITSTATUS(status_));
  } else if (WIFSIGNALED(status_)) {
    *code = 128U + static_cast<std::uint32_t>(WTERMSIG(status_));
  } else {
    return false;
  }
  return true;
}

void Process::Close() {
  if (!IsValid()) return;
  hold_.Close();
  report_.Close();
  if (!HasEnded()) ReapLater(static_cast<pid_t>(id_));
  processHandle_.Close();
  id_ = 0;
  ended_ = false;
  statusKnown_ = false;
}

}  // namespace platform::process
