#pragma once

// Child processes and pipes.
//
// A program is started from its file path with an argument vector; nothing
// goes through a shell and no search path is used. Every descriptor this layer
// opens is close-on-exec, and a child keeps none of its parent's descriptors
// except its three standard ones: those it is given explicitly, or else the
// parent's own (the parent's descriptors 0, 1 and 2 as they are). So a pipe end
// reaches a child only as one of its standard handles, whatever other threads
// start at the same time.
//
// Suspended starts: the child is created (forked) but waits on a private
// channel before it runs the program; Resume releases it. A child that is
// never resumed ends without running the program once its Process is closed.
// Because the program only runs at Resume, a suspended start checks up front
// that the program file is an executable regular file; anything that only
// the operating system's loader can find wrong is reported by Resume.
//
// Waiting uses a process descriptor (pidfd, Linux 5.3 or later), so a wait can
// also watch the calling thread's message queue and drain an output pipe, and
// no SIGCHLD handler is needed. Where the system has no process descriptors
// (older kernels, some sandboxes and debuggers), a wait looks at the child
// between short timed waits on the queue and the pipe instead; the results
// are the same. Processes are reaped by whoever waits; a process closed while
// still running is reaped by a background thread, so it never stays a
// zombie.
//
// A disowned start (StartDisowned) gives the program away at once: nobody
// waits for it or has to reap it.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// An operating-system handle as a number: a file descriptor here, a HANDLE in
// the Windows twin. -1 is no handle.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// An owned operating-system handle. Move-only; what it holds is closed
// exactly once.
class Handle final {
 public:
  Handle() = default;
  explicit Handle(NativeHandle native) : native_(native < 0 ? kNoHandle : native) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : native_(other.native_) { other.native_ = kNoHandle; }
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool IsValid() const { return native_ != kNoHandle; }
  NativeHandle Native() const { return native_; }

  // Closes the handle; it is invalid afterwards either way. False when there
  // was nothing to close or the system reported a failure.
  bool Close();

 private:
  NativeHandle native_ = kNoHandle;
};

// Which end of a pipe the caller keeps for itself.
enum class ParentEnd { kRead, kWrite };

// Creates an anonymous pipe of the system's default size. `*parentSide` is the
// end the caller keeps (never inherited by any child); `*childSide` is the end
// meant to become a child's standard handle. False, both handles untouched,
// when the pipe cannot be created.
bool CreatePipe(ParentEnd parentEnd, Handle* parentSide, Handle* childSide);

// The largest chunk the readers below take from a pipe at once.
inline constexpr std::size_t kPipeChunkSize = 4096;

// Reads at most `size` bytes, waiting until some are there. Returns the count
// read, 0 at end of file (every write end is closed), -1 on failure.
std::ptrdiff_t ReadPipe(const Handle& readEnd, char* buffer, std::size_t size);

// Writes all `size` bytes, waiting while the pipe is full. False, some bytes
// perhaps written, when the pipe fails. Where every read end may be closed,
// the caller keeps one of its own open (on POSIX a write to a pipe without
// readers raises SIGPIPE).
bool WritePipe(const Handle& writeEnd, const char* bytes, std::size_t size);

struct StartInfo {
  // The program file. Run as given: relative paths are relative to the
  // current directory, there is no search path.
  std::string applicationName;
  // The arguments after the program: each reaches the child unchanged, as one
  // element of its argument vector.
  std::vector<std::string> arguments;
  // The first element of the child's argument vector, the name it sees
  // itself under; applicationName when not set.
  std::optional<std::string> argumentZero;
  // The whole command line as one text, for systems that take it that way
  // (the Windows twin passes it to CreateProcess). Not used on POSIX.
  std::string commandLine;
  // The child does not run the program until Process::Resume.
  bool suspended = false;
  // The child does not belong to the caller's terminal session: on POSIX it
  // starts a session of its own, and the standard handles it is not given are
  // the null device instead of the caller's.
  bool detached = false;
  // Whether the child may get a console window. No effect on POSIX, where
  // starting a program never opens one.
  bool showWindow = true;
  // The child's standard handles; null keeps the default (see `detached`).
  // The caller keeps ownership; the child gets its own copies.
  const Handle* standardInput = nullptr;
  const Handle* standardOutput = nullptr;
  const Handle* standardError = nullptr;
};

// A pipe that a wait drains while it waits, so that a child that writes more
// than the pipe holds never blocks: each chunk read (at most kPipeChunkSize
// bytes) goes to `onChunk`, in order, on the waiting thread.
struct OutputDrain {
  const Handle* readEnd = nullptr;
  std::function<void(std::string_view chunk)> onChunk;
};

enum class WaitResult {
  kEnded,   // the child has ended
  kInput,   // the calling thread's message queue holds input
  kFailed,  // the wait itself failed (or there is no child)
  kTimedOut,  // the deadline of WaitUntil passed first
};

// The exit code reported for a child that is still running.
inline constexpr std::uint32_t kStillActive = 259;

class Process final {
 public:
  Process() = default;
  // Closes the process (see Close).
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // True while the object holds a child.
  bool IsValid() const { return id_ > 0; }
  std::int64_t Id() const { return id_; }

  // Lets a suspended child run its program. True when it runs it, and for a
  // child that was not suspended or was resumed already. False, with the
  // system's error code in `*error` when given, when the program could not be
  // run; the child has then ended (exit code 127).
  bool Resume(int* error = nullptr);

  // True once the child has ended. Does not wait.
  bool HasEnded();

  // Waits without a time limit until the child has ended or, when
  // `wakeOnInput`, the calling thread's message queue holds input; the end is
  // reported first when both hold. Meanwhile drains `drain` when given.
  WaitResult Wait(bool wakeOnInput, OutputDrain* drain);
  // Wait, ending with kTimedOut once `deadline` has passed.
  WaitResult WaitUntil(std::chrono::steady_clock::time_point deadline, bool wakeOnInput,
                       OutputDrain* drain);

  // Waits until the child has ended or `deadline` has passed, blocked (on a
  // process descriptor or the process handle) rather than looking again and
  // again. True once it has ended. Unlike WaitUntil it needs no message
  // queue, so programs that only start children have it too.
  bool WaitForEnd(std::chrono::steady_clock::time_point deadline);

  // Ends a child that has not been reaped yet at once (SIGKILL on POSIX).
  // True when it was signalled or had ended already.
  bool Kill();

  // The child's exit code: its own, 128 plus the number of the signal that
  // ended it, or kStillActive while it runs. False when it cannot be read
  // (no child, or the child was reaped elsewhere).
  bool ExitCode(std::uint32_t* code);

  // Gives up the child without ending it. A child that is still running is
  // reaped by a background thread when it ends; a suspended child that was
  // never resumed ends without running the program.
  void Close();

 private:
  friend bool StartProcess(const StartInfo& info, Process* process, int* error);

  bool Release(int* error);
  void Reap();
  // Reaps the child when it has ended, without waiting. True when it has.
  bool ReapIfEnded();

  std::int64_t id_ = 0;
  Handle processHandle_;  // the pidfd; none where there are no process descriptors
  Handle hold_;           // releases a suspended child
  Handle report_;         // the child's report of a failed exec
  bool ended_ = false;
  bool statusKnown_ = false;
  int status_ = 0;
};

// Starts a child as `info` says. False, with the system's error code in
// `*error` when given, when it cannot be created; for a start that is not
// suspended that includes a program that cannot be run.
bool StartProcess(const StartInfo& info, Process* process, int* error = nullptr);

// The step at which a disowned start failed, and the system's error code.
struct DisownedStartFailure {
  enum class Step {
    kChannel,   // the channel that reports the start could not be made
    kCreate,    // no process could be created
    kDetach,    // the program's process could not be put in its own session
    kRun,       // the program could not be run
    kNoReport,  // the starting process ended without saying how it went
  };
  Step step = Step::kNoReport;
  int error = 0;  // 0 for kNoReport
};

// Starts the program in a session of its own, given away at once: on POSIX it
// runs as a grandchild that is re-parented away from the caller, so nothing
// of the caller waits for it or reaps it. Its standard handles are those
// `info` gives or else the caller's own; every other descriptor is closed.
// `suspended` and `detached` have no effect. Returns once the program runs
// (true, its process id in `*processId`) or could not be run (false, why in
// `*failure` when given).
bool StartDisowned(const StartInfo& info, std::int64_t* processId,
                   DisownedStartFailure* failure = nullptr);

}  // namespace platform::process
