#pragma once

// The checker's side of one probe (Probe.h). The probe runs in a process
// group of its own (a session on POSIX, a job object on Windows) with a
// folder of its own: its temporary folder and current directory, and its
// class registry where the registry is a directory. Its records come on a
// channel of their own, apart from what the component prints; the whole
// run is bounded by the timeout, whatever the component or the processes it
// starts do. Afterwards the group is killed, and what the component left
// behind is named: processes of the group still running, a process outside
// it still holding the probe's output, files changed outside its folder.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process/ProcessGroup.h"

namespace integration_check {

struct ProbeRequest {
  std::string module;       // the module file, as the loader takes it
  std::string textScanner;  // the text scanner module
  int timeoutSeconds = 20;  // the longest one call may take
  // Further arguments for the probe (the entry named on the command line).
  std::vector<std::string> arguments;
};

struct ProbeResult {
  bool started = false;  // false: the checker itself could not run the probe
  std::string failure;   // why, when not started
  std::vector<std::vector<std::string>> records;  // the probe's records, in order
  std::string output;                             // what the component printed, bounded
  bool ended = false;          // the probe process ended by itself
  std::uint32_t exitCode = 0;  // its exit code, when it ended
  bool silenced = false;       // the checker ended it: no record for longer than the timeout
  // Processes of the group that outlived the probe; the checker ended them.
  std::vector<platform::process::GroupMember> survivors;
  // A process outside the group still held the probe's output when the
  // checker stopped reading it.
  bool outputHeld = false;
  // What changed outside the probe's folder ("created PATH", ...).
  std::vector<std::string> changes;
};

// Runs one probe of `request.module` to its end; never waits longer than
// the timeout (and a short grace) for a record, nor for the pipes once the
// probe has ended.
ProbeResult RunProbeProcess(const ProbeRequest& request);

}  // namespace integration_check
