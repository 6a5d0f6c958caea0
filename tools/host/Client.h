#pragma once

// The command-line host as a client of the service for its host tree.

#include <optional>
#include <string>
#include <vector>

#include "tools/host/Http.h"
#include "tools/host/Service.h"

namespace host {

class ServiceClient final {
 public:
  // A client when a service answers on the tree's socket; nullopt otherwise
  // (no socket, or a stale one that nothing listens on).
  static std::optional<ServiceClient> Connect(const ServicePaths& paths);

  // Has the service run `words` and prints what it printed, on this
  // process's standard output and error. Returns the command's exit code, or
  // a failure exit code when the service did not answer or the output could
  // not be written. `deferSave` as for a command in shell mode; `line` is
  // the script line the command came from (0: none).
  int Run(const std::vector<std::string>& words, bool deferSave, int line);

  // How long Run waits for the service's answer (0: as long as the command
  // takes). A command not answered in time ends with kServiceUnreachable;
  // it may still run in the service.
  void SetTimeout(int seconds) { timeoutSeconds_ = seconds; }

  // One request to the service; false when it did not answer.
  bool Request(const std::string& method, const std::string& target, const std::string& body,
               http::Response* reply) const;

 private:
  explicit ServiceClient(ServicePaths paths) : paths_(std::move(paths)) {}
  ServicePaths paths_;
  int timeoutSeconds_ = 0;
};

}  // namespace host
