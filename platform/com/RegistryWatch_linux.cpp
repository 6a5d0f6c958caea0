// The registry's watch over inotify, and its environment mark.
//
// One inotify instance per process, and one thread that blocks reading its
// events and marks the cache stale on each of them. The kernel queues an
// event for every change to the watched directory (a record created,
// replaced, edited in place, removed; the directory itself removed or moved)
// before the changing call returns, so no change is ever missed. A forked
// child has no watching thread: it goes back to the directory's modification
// time until it watches anew.

#include "platform/com/RegistryWatch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform::com::registry_watch {
namespace {

struct Watcher {
  int fd = -1;                     // the inotify instance; -1 when none
  bool unavailable = false;        // inotify or the thread cannot be had
  std::atomic<bool> changed{true}; // set by the thread, cleared by Follow
  std::atomic<bool> broken{false}; // the thread stopped reading
  // The directory was under watch when it was last followed, under this
  // watch descriptor; only then does an unmarked cache count as current.
  bool active = false;
  int watchDescriptor = -1;
};

// Lives for the whole process and is never destroyed, so that the watching
// thread never meets a destroyed object at exit.
Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

void WatchLoop(int fd) {
  Watcher& watcher = TheWatcher();
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      watcher.changed.store(true, std::memory_order_release);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The instance is gone or failing: look-ups go back to the directory's
    // modification time.
    watcher.broken.store(true, std::memory_order_release);
    watcher.changed.store(true, std::memory_order_release);
    return;
  }
}

// After a fork the child has no watching thread, and its inotify descriptor
// shares the parent's queue: the child drops its copy and watches anew, if at
// all. The cache mutex is held across the fork, so the child's copy of the
// cache is consistent.
void PrepareFork() { CacheMutex().lock(); }
void ParentAfterFork() { CacheMutex().unlock(); }
void ChildAfterFork() {
  Watcher& watcher = TheWatcher();
  if (watcher.fd >= 0) ::close(watcher.fd);
  watcher.fd = -1;
  watcher.unavailable = false;
  watcher.broken.store(false);
  watcher.changed.store(true);
  watcher.active = false;
  watcher.watchDescriptor = -1;
  CacheMutex().unlock();
}

// Creates the inotify instance and its thread on first use. False when either
// cannot be had; then it is not tried again.
bool EnsureWatcher() {
  Watcher& watcher = TheWatcher();
  if (watcher.fd >= 0) return !watcher.broken.load(std::memory_order_acquire);
  if (watcher.unavailable) return false;
  static const bool forkHandlers =
      ::pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork) == 0;
  const int fd = forkHandlers ? ::inotify_init1(IN_CLOEXEC) : -1;
  if (fd < 0) {
    watcher.unavailable = true;
    return false;
  }
  // The thread takes no signals: they belong to the host's threads.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(WatchLoop, fd).detach();
  } catch (...) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    ::close(fd);
    watcher.unavailable = true;
    return false;
  }
  watcher.fd = fd;
  return true;
}

// Puts `directory` under watch instead of whatever was watched before. True
// when the watch is active. A relative name is not watched: it names another
// directory once the process changes its working directory, which a watch
// of the first one would not tell.
bool Watch(Watcher& watcher, const std::string& directory) {
  const int previous = watcher.watchDescriptor;
  watcher.watchDescriptor = -1;
  if (directory.empty() || directory.front() != '/' || !EnsureWatcher()) {
    if (previous >= 0 && watcher.fd >= 0) ::inotify_rm_watch(watcher.fd, previous);
    return false;
  }
  const int wd = ::inotify_add_watch(
      watcher.fd, directory.c_str(),
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (previous >= 0 && previous != wd) ::inotify_rm_watch(watcher.fd, previous);
  if (wd < 0) return false;
  watcher.watchDescriptor = wd;
  return true;
}

// Where the environment held the variable when it was last found to hold the
// cached value: the environment array, the index and the entry itself.
// setenv and putenv replace an entry's pointer, unsetenv moves the entries
// behind the one it removes and a new array moves them all, so while the
// array, the index and the pointer are the same and the entry's text still
// holds the value, the variable holds it. That check needs no scan of the
// environment.
struct EnvironmentMark {
  char** environment = nullptr;
  std::size_t index = 0;
  const char* entry = nullptr;
};

EnvironmentMark& TheEnvironmentMark() {
  static EnvironmentMark mark;
  return mark;
}

EnvironmentMark FindVariable(const char* name) {
  const std::size_t length = std::strlen(name);
  EnvironmentMark mark;
  mark.environment = environ;
  if (environ == nullptr) return mark;
  for (std::size_t i = 0; environ[i] != nullptr; ++i) {
    if (std::strncmp(environ[i], name, length) == 0 && environ[i][length] == '=') {
      mark.index = i;
      mark.entry = environ[i];
      break;
    }
  }
  return mark;
}

}  // namespace

bool Follow(const std::string& directory) {
  Watcher& watcher = TheWatcher();
  watcher.active = Watch(watcher, directory);
  if (watcher.active) watcher.changed.store(false, std::memory_order_seq_cst);
  return watcher.active;
}

void Forget() { TheWatcher().active = false; }

bool Active() { return TheWatcher().active; }

bool Unchanged() {
  const Watcher& watcher = TheWatcher();
  return watcher.active && !watcher.changed.load(std::memory_order_acquire);
}

bool VariableStillNames(const char* name, const std::string& value) {
  const EnvironmentMark& mark = TheEnvironmentMark();
  const std::size_t length = std::strlen(name);
  return mark.entry != nullptr && environ == mark.environment && environ[mark.index] == mark.entry &&
         std::strcmp(mark.entry + length + 1, value.c_str()) == 0;
}

void RememberVariable(const char* name, bool holds) {
  TheEnvironmentMark() = holds ? FindVariable(name) : EnvironmentMark{};
}

}  // namespace platform::com::registry_watch
