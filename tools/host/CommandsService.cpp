// The commands of sessions: the shell, the service, and its status.

#include "tools/host/CommandSupport.h"

#include <list>
#include <string>
#include <vector>

#include "tools/host/Service.h"
#include "tools/host/Shell.h"

namespace host::command_detail {

namespace {

// Runs commands in sessions: a shell that reads them line by line, and a service that answers
// them, with a status command to describe that service. Shell and Serve both hand the work to
// RunCommand. Shell keeps one context for the whole session, so unsaved changes and named
// functions carry over from line to line.
void Shell(Host& host, const NoOptions&) {
  LockConfiguration();
  CommandContext session;
  session.deferSave = true;
  session.origin = "shell";
  std::vector<std::string> completions = CommandNames();
  std::list<CIntegrationDevice*> devices;
  host.Manager().GetDeviceList(devices);
  // Device names are gathered once, before the loop, so a device added during the session does not
  // join this list.
  for (CIntegrationDevice* device : devices) completions.push_back(device->GetInstanceName());
  const int failures = ShellLoop(host.Json(), completions, [&](std::vector<std::string> words, int line) {
    session.line = line;
    return RunCommand(words, session, host.Cout(), host.Cerr());
  });
  // The warning comes before the failure check, since Fail throws and would skip it. Unsaved
  // changes alone do not make the session fail.
  if (session.unsaved) {
    host.Cerr() << "integration-host: warning: the session ends with unsaved changes; they were "
                   "not saved (end with `save` to keep them): "
                << HostOutput::Printable(DescribePending(session.pending)) << "\n";
  }
  if (failures != 0) Fail(kOperationFailed, std::to_string(failures) + " command(s) failed");
}

struct ServeOptions {
  ServiceOptions service;
};
void DefineServe(CLI::App& app, ServeOptions& o) {
  app.add_flag("--foreground", o.service.foreground,
               "stay attached to the terminal instead of going to the background");
  app.add_option("--port", o.service.port,
                 "also listen on this loopback TCP port (0 picks one); requests need the "
                 "bearer token from Run/token")
      ->check(CLI::Range(0, 65535));
}

void Serve(Host& host, const ServeOptions& o) {
  const int code = RunService(o.service, HostTreeRoot(), RunCommand, host.Cout(), host.Cerr());
  // The service's exit code travels as a failure without text, so a nonzero code reaches the
  // caller unchanged.
  if (code != 0) throw CommandFailure{{code, {}, std::nullopt, {}}};
}

void Status(Host& host, const NoOptions&) { DescribeService(ServicePathsFor(HostTreeRoot()), host.Out()); }

}  // namespace

// Shell and serve write straight to the host's streams and so carry kOwnOutput; status reports
// through host.Out() and does not.
std::vector<CommandEntry> ServiceCommands() {
  return {
      Entry("shell",
            "read commands line by line from standard input (with line editing, history and "
            "completion on a terminal); `help` lists the commands, `exit` ends",
            NoArguments, Shell, kOwnOutput | kChanges),
      Entry("serve",
            "run the host service for this host tree: it keeps the components and devices alive "
            "and answers the other commands, the local API and the device panel",
            DefineServe, Serve, kOwnOutput),
      Entry("status", "say whether a service runs for this host tree, and what it does",
            NoArguments, Status),
  };
}

}  // namespace host::command_detail
