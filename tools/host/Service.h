#pragma once

// The host service: one long-running process per host tree that owns the
// library (every library call runs on its one library thread, fed by a
// queue) and answers HTTP/1.1 with JSON on a Unix domain socket in the host
// tree and, when asked, on a loopback TCP port that requires a bearer token.

#include <cstdint>
#include <ostream>
#include <string>

#include "tools/host/Commands.h"

class HostOutput;

namespace host {

// Where a service for a host tree keeps its files: all in <root>/Run/, a
// directory only the owner may enter.
struct ServicePaths {
  std::string root;
  std::string runDirectory;  // <root>/Run
  std::string socket;        // <root>/Run/integration-host.sock
  std::string lock;          // <root>/Run/service.lock (holds the process id)
  std::string token;         // <root>/Run/token
  std::string log;           // <root>/Run/service.log (a background service's outputs)
};

ServicePaths ServicePathsFor(const std::string& root);

// The host tree of this program: the parent of the executable's directory.
std::string HostTreeRoot();

struct ServiceOptions {
  bool foreground = false;
  int port = -1;  // -1: no TCP listener
};

// Runs the service until SIGTERM or SIGINT. In the background mode it
// returns in the starting process once the service answers (0) or could not
// start (non-zero, the reason on `err`). `runner` runs command words.
int RunService(const ServiceOptions& options, const std::string& root, CommandRunner runner,
               std::ostream& out, std::ostream& err);

// Adds the `status` record: whether a service runs, where, and what it does.
void DescribeService(const ServicePaths& paths, HostOutput& out);

}  // namespace host
