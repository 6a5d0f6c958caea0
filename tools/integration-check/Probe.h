#pragma once

// The probe: the process of its own in which the checker loads a component
// module and drives it. It writes what it does and finds as record lines
// (Protocol.h) on a channel of its own, so that a crash or a hang costs only
// this process and the checker still reports the call that caused it.
//
// The entries it checks come, in this order, from the command line, the
// module's own catalogue function, or the class registry: the classes the
// module registers as their server.

#include <optional>
#include <string>

#include "tools/integration-check/CatalogueEntry.h"

namespace integration_check {

struct ProbeOptions {
  std::string module;       // the component module, an absolute path
  std::string registry;     // an empty class registry directory of the probe's own
  std::string work;         // the probe's own folder: its temporary and current directory
  std::string textScanner;  // the text scanner module that reads every reply
  int timeoutSeconds = 20;  // the longest a single call may take
  // The module's objects live in a component process of their own, as the
  // library runs an isolated module: the probe creates its classes through
  // the library's component-call path, and a component process that
  // crashes, exits, hangs or breaks the protocol is a finding of the call.
  // (The probe still loads a module of its own machine for the checks of
  // its entry points and catalogue function; one of the other Windows
  // machine it never loads.)
  bool isolated = false;
  // The entry named on the command line, which takes the place of what the
  // module would describe.
  std::optional<probe::CatalogueEntry> given;
};

// Runs every check; returns the probe's exit code: 0 when every check ran
// (whatever they found), 2 when the probe could not be set up, 124 (from
// the watchdog) when a call did not return in time.
int RunProbe(const ProbeOptions& options);

// Makes a crash end this process at once, as a signal does on POSIX: on
// Windows no error report dialog or debugger may hold the crashed probe,
// whose watchdog then no longer runs (ProbeCrash_windows.cpp; nothing to do
// elsewhere, ProbeCrash_posix.cpp).
void EndProcessOnCrash();

}  // namespace integration_check
