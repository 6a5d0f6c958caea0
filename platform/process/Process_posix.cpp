#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/process/ProcessDescriptors.h"
#include "platform/process/ProcessTesting.h"

extern char** environ;

namespace platform::process {
namespace {

int Fd(const Handle& handle) { return static_cast<int>(handle.Native()); }

// Exit code of a child that could not run its program.
constexpr int kCannotRun = 127;

std::atomic<bool>& ProcessDescriptorsDisabled() {
  static std::atomic<bool> disabled{false};
  return disabled;
}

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
  int report;                   // receives a Report when exec fails
  bool detached;
  int descriptorLimit;
};

// What the children send on the report channel. It carries nothing when the
// program runs: the channel is close-on-exec, so it reaches end of file.
enum ReportTag : int {
  kExecFailed = 1,    // value: errno of a step before or of execve
  kStarted = 2,       // value: the disowned program's process id
  kDetachFailed = 3,  // value: errno of setsid or of the second fork
};
struct Report {
  int tag = 0;
  int value = 0;
};

// Async-signal-safe: used between fork and exec. The report is far smaller
// than PIPE_BUF, so it is written in one piece.
void WriteReport(int report, ReportTag tag, int value) {
  const Report message{tag, value};
  while (::write(report, &message, sizeof message) < 0 && errno == EINTR) {
  }
}

// Reports errno on the report channel and ends the child.
[[noreturn]] void Fail(int report) {
  WriteReport(report, kExecFailed, errno);
  ::_exit(kCannotRun);
}

// Reads one report; false at end of file (or a cut report).
bool ReadReport(int fd, Report* report) {
  std::size_t got = 0;
  while (got < sizeof *report) {
    const ssize_t part = ::read(fd, reinterpret_cast<char*>(report) + got, sizeof *report - got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return false;
    got += static_cast<std::size_t>(part);
  }
  return true;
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
  if (!CloseDescriptorsFrom(kFirstFree)) {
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

// Moves a descriptor that the host's closed standard descriptors let land on
// 0, 1 or 2 above them, so that it cannot pass for a standard handle in a
// child. False, the descriptor closed, when it cannot be moved.
bool KeepAboveStandard(Handle* handle) {
  if (handle->Native() > 2) return true;
  Handle moved(::fcntl(static_cast<int>(handle->Native()), F_DUPFD_CLOEXEC, 3));
  *handle = std::move(moved);
  return handle->IsValid();
}

// The argument vector of `info`, pointing into it.
std::vector<char*> ArgumentVector(const StartInfo& info) {
  std::vector<char*> argv;
  argv.reserve(info.arguments.size() + 2);
  argv.push_back(const_cast<char*>(info.argumentZero ? info.argumentZero->c_str()
                                                     : info.applicationName.c_str()));
  for (const std::string& argument : info.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// The hold and report channels of one start, kept off the standard
// descriptors. False, with errno set, when they cannot be made.
struct Channels {
  Handle holdChild;
  Handle holdParent;
  Handle reportParent;
  Handle reportChild;
};

bool CreateChannels(Channels* channels) {
  // The hold channel is a socket so that releasing a child that has died
  // meanwhile gives EPIPE instead of raising SIGPIPE in the host.
  int hold[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold) != 0) return false;
  channels->holdChild = Handle(hold[0]);
  channels->holdParent = Handle(hold[1]);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  channels->reportParent = Handle(report[0]);
  channels->reportChild = Handle(report[1]);
  return KeepAboveStandard(&channels->holdChild) && KeepAboveStandard(&channels->holdParent) &&
         KeepAboveStandard(&channels->reportParent) && KeepAboveStandard(&channels->reportChild);
}

// Forks with every signal blocked, so that none of the host's handlers runs
// in the child before it has reset them. In the child, runs `child`, which
// does not return. The child's pid, or -1 with errno set.
template <typename Child>
pid_t ForkBlocked(Child child) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) child();
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = forkError;
  return pid;
}

// Starts a child that runs its program at once with posix_spawn: a
// vfork-like clone that shares the host's memory until the exec instead of
// copying its page tables as fork does, so that a large host starts a child
// in about the time the program's own loading takes. The child gets what
// RunChild gives it: the planned standard descriptors, no other descriptor,
// every signal at its default disposition and none blocked, a session of its
// own when detached. The child's pid, or -1 with `*error` set (the exec's
// errno when the program could not be run).
pid_t Spawn(const ChildPlan& plan, int* error) {
  // The sources of the standard descriptors are moved above them first, so
  // that installing one cannot overwrite the source of another.
  std::array<Handle, 3> above;
  std::array<int, 3> sources = plan.standard;
  for (int i = 0; i < 3; ++i) {
    if (sources[i] < 0 || sources[i] > 2) continue;
    above[i] = Handle(::fcntl(sources[i], F_DUPFD_CLOEXEC, 3));
    if (!above[i].IsValid()) {
      *error = errno;
      return -1;
    }
    sources[i] = Fd(above[i]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (const int code = ::posix_spawn_file_actions_init(&actions); code != 0) {
    *error = code;
    return -1;
  }
  if (const int code = ::posix_spawnattr_init(&attributes); code != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    *error = code;
    return -1;
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.detached) flags |= POSIX_SPAWN_SETSID;
  int code = ::posix_spawnattr_setflags(&attributes, flags);
  if (code == 0) code = ::posix_spawnattr_setsigdefault(&attributes, &all);
  if (code == 0) code = ::posix_spawnattr_setsigmask(&attributes, &none);
  for (int i = 0; i < 3 && code == 0; ++i) {
    if (sources[i] >= 0) code = ::posix_spawn_file_actions_adddup2(&actions, sources[i], i);
  }
  if (code == 0) code = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (code == 0) code = ::posix_spawn(&pid, plan.path, &actions, &attributes, plan.argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    *error = code;
    return -1;
  }
  return pid;
}

void WaitForExit(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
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

bool WritePipe(const Handle& writeEnd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(Fd(writeEnd), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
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

  std::vector<char*> argv = ArgumentVector(info);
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

  Process started;
  if (info.suspended) {
    Channels channels;
    if (!CreateChannels(&channels)) return fail(errno);
    plan.hold = Fd(channels.holdChild);
    plan.report = Fd(channels.reportChild);
    const pid_t pid = ForkBlocked([&plan] { RunChild(plan); });
    const int forkError = errno;
    channels.holdChild.Close();
    channels.reportChild.Close();
    if (pid < 0) return fail(forkError);
    started.id_ = pid;
    started.hold_ = std::move(channels.holdParent);
    started.report_ = std::move(channels.reportParent);
  } else {
    // Nothing to hold: the program runs at once, and whether it could be
    // run is known when Spawn returns.
    int spawnError = 0;
    const pid_t pid = Spawn(plan, &spawnError);
    if (pid < 0) return fail(spawnError);
    started.id_ = pid;
  }
  const pid_t pid = static_cast<pid_t>(started.id_);
  if (!ProcessDescriptorsDisabled().load(std::memory_order_relaxed)) {
    started.processHandle_ = Handle(OpenProcessDescriptor(pid));
    // Without process descriptors the child is watched by waitpid alone.
    if (!started.processHandle_.IsValid() && errno != ENOSYS) {
      const int code = errno;
      // A held child ends when the hold is given up; a running one is
      // killed. Either is ours to reap.
      if (started.hold_.IsValid()) {
        started.hold_.Close();
      } else {
        ::kill(pid, SIGKILL);
      }
      int status = 0;
      WaitForExit(pid, &status);
      started.id_ = 0;
      return fail(code);
    }
  }
  if (!info.suspended) {
    int code = 0;
    if (!started.Release(&code)) return fail(code);
  }
  *process = std::move(started);
  return true;
}

bool StartDisowned(const StartInfo& info, std::int64_t* processId,
                   DisownedStartFailure* failure) {
  using Step = DisownedStartFailure::Step;
  const auto fail = [failure](Step step, int code) {
    if (failure != nullptr) *failure = DisownedStartFailure{step, code};
    return false;
  };
  if (info.applicationName.empty()) return fail(Step::kRun, ENOENT);
  std::vector<char*> argv = ArgumentVector(info);
  ChildPlan plan{info.applicationName.c_str(),
                 argv.data(),
                 {-1, -1, -1},
                 -1,
                 -1,
                 false,
                 DescriptorLimit()};
  const std::array<const Handle*, 3> given{info.standardInput, info.standardOutput,
                                           info.standardError};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr && given[i]->IsValid()) plan.standard[i] = Fd(*given[i]);
  }

  // The program is released at once: the go byte waits in the hold channel.
  Channels channels;
  const char go = 1;
  if (!CreateChannels(&channels) ||
      ::send(Fd(channels.holdParent), &go, 1, MSG_NOSIGNAL) != 1) {
    return fail(Step::kChannel, errno);
  }
  channels.holdParent.Close();
  plan.hold = Fd(channels.holdChild);
  plan.report = Fd(channels.reportChild);

  // The intermediate child starts the session and the program's process,
  // reports its pid and ends, so the program is re-parented away from the
  // host at once.
  const pid_t intermediate = ForkBlocked([&plan] {
    if (::setsid() < 0) {
      WriteReport(plan.report, kDetachFailed, errno);
      ::_exit(1);
    }
    // _Fork: async-signal-safe, unlike fork in the child of a threaded host.
    const pid_t program = ::_Fork();
    if (program < 0) {
      WriteReport(plan.report, kDetachFailed, errno);
      ::_exit(1);
    }
    if (program == 0) RunChild(plan);
    WriteReport(plan.report, kStarted, program);
    ::_exit(0);
  });
  const int forkError = errno;
  channels.holdChild.Close();
  channels.reportChild.Close();
  if (intermediate < 0) return fail(Step::kCreate, forkError);

  // The channel reaches end of file once the intermediate child has ended and
  // the program has been executed (or its process has died trying).
  pid_t started = 0;
  int execError = 0;
  int detachError = 0;
  for (Report report; ReadReport(Fd(channels.reportParent), &report);) {
    if (report.tag == kStarted) started = report.value;
    if (report.tag == kExecFailed) execError = report.value;
    if (report.tag == kDetachFailed) detachError = report.value;
  }
  channels.reportParent.Close();
  int status = 0;
  WaitForExit(intermediate, &status);

  if (detachError != 0) return fail(Step::kDetach, detachError);
  if (execError != 0) return fail(Step::kRun, execError);
  if (started <= 0) return fail(Step::kNoReport, 0);
  *processId = started;
  return true;
}

void DisableProcessDescriptorsForTesting(bool disable) {
  ProcessDescriptorsDisabled().store(disable, std::memory_order_relaxed);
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
  Report report;
  const bool reported = ReadReport(Fd(report_), &report);
  report_.Close();
  if (sent == 1 && !reported) return true;
  *error = reported ? report.value : (sent == 1 ? EIO : sendError);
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

bool Process::ReapIfEnded() {
  if (ended_) return true;
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (waited == 0) return false;
  // Not ours to wait for any more (reaped elsewhere): it has ended, its
  // status unknown.
  ended_ = true;
  if (waited == id_) {
    statusKnown_ = true;
    status_ = status;
  }
  return true;
}

bool Process::Kill() {
  if (!IsValid()) return false;
  // Until it is reaped the child keeps its id, so the signal reaches it and
  // no other process.
  if (ended_) return true;
  return ::kill(static_cast<pid_t>(id_), SIGKILL) == 0 || errno == ESRCH;
}

bool Process::HasEnded() {
  if (!IsValid()) return false;
  if (ended_) return true;
  if (!processHandle_.IsValid()) return ReapIfEnded();
  pollfd watched{Fd(processHandle_), POLLIN, 0};
  if (::poll(&watched, 1, 0) != 1 || (watched.revents & POLLIN) == 0) return false;
  Reap();
  return true;
}

bool Process::WaitForEnd(std::chrono::steady_clock::time_point deadline) {
  if (!IsValid()) return false;
  // Without a process descriptor the child is looked at between timed
  // waits, growing from 1 ms.
  int look = 1;
  while (!HasEnded()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    const int timeout =
        static_cast<int>(std::min<long long>(left, processHandle_.IsValid() ? 1 << 30 : look));
    pollfd watched{processHandle_.IsValid() ? Fd(processHandle_) : -1, POLLIN, 0};
    if (::poll(&watched, 1, timeout) < 0 && errno != EINTR) return HasEnded();
    look = std::min(look * 2, 20);
  }
  return true;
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
