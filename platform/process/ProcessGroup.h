#pragma once

// A group of processes that ends together, the pipes of such a group read
// with a deadline, and a process's standard output set aside as a channel
// of its own.
//
// A child started into a group takes every process it starts, directly or
// through others, into the group with it: on POSIX the group is the child's
// own session (a process that starts a session of its own with setsid
// leaves it; nothing else does), on Windows a job object, which none of its
// processes can leave, and which ends them all when the last handle to it
// closes, also when the process that holds it dies. Killing the group ends
// every member at once; its running members can be listed, so that a caller
// can tell which processes outlived the child.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process/Process.h"

namespace platform::process {

struct GroupMember {
  std::int64_t id = 0;
  std::string name;  // the program's name as the system tells it; empty when it cannot
};

class ProcessGroup final {
 public:
  ProcessGroup() = default;
  // Kills what is left of the group.
  ~ProcessGroup();
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  // Starts the program as `info` says as the group's first member (on POSIX
  // always detached: its session is the group). False, with the system's
  // error code in `*error` when given, when it cannot be started or not be
  // put into the group; nothing of it runs then. A group takes one start.
  bool Start(const StartInfo& info, Process* process, int* error = nullptr);

  // The group's members that still run (not those that have ended and wait
  // to be reaped), the first one included.
  std::vector<GroupMember> RunningMembers() const;

  // Ends every member at once. Members that a member starts while this
  // runs are ended too.
  void Kill();

 private:
  std::int64_t id_ = 0;  // POSIX: the session's id, the first member's process id
  Handle job_;           // Windows: the job object
};

// Called in a group's first member: ends the whole group once the process
// that started it has ended, however it ended, so that a group never
// outlives its owner. On POSIX a thread watches the parent; on Windows the
// job does it without this call.
void EndGroupWithParent();

// Waits until one of `pipes` (read ends) can be read without blocking: it
// holds bytes, or every write end has closed. Returns that pipe's index, or
// -1 once `deadline` has passed or when the wait fails.
int WaitForPipes(const std::vector<const Handle*>& pipes,
                 std::chrono::steady_clock::time_point deadline);

// Sets the calling process's standard output aside as a channel of its own,
// which no child inherits, and points standard output (the system's handle
// and the C runtime's stream) where standard error goes, so that whatever
// the process or a module it loads writes to standard output from then on
// lands with its standard error. Call it before any other thread writes to
// standard output. Returns the channel; invalid, with nothing changed, when
// it cannot be done.
Handle SetStandardOutputAside();

}  // namespace platform::process
