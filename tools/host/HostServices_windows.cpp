// The parts of the command-line host that this backend does not have: the
// service (`serve`) and its clients speak over Unix domain sockets, and
// `doctor` reads catalogues with a parser the Windows build lacks. Each says
// so and fails; every other command (the shell too) runs in the host's own
// process as on POSIX.

#include <iostream>
#include <optional>

#include "tools/HostOutput.h"
#include "tools/host/Client.h"
#include "tools/host/Commands.h"
#include "tools/host/Doctor.h"
#include "tools/host/Service.h"

namespace host {
namespace {

constexpr char kNotAvailable[] = "is not available on this backend";

}  // namespace

int RunService(const ServiceOptions&, const std::string&, CommandRunner, std::ostream&,
               std::ostream& err) {
  err << "integration-host: serve " << kNotAvailable << "\n";
  return kOperationFailed;
}

void DescribeService(const ServicePaths& paths, HostOutput& out) {
  out.Field("service", std::string("not running (the service ") + kNotAvailable + ")");
  out.Field("root", paths.root);
}

std::optional<ServiceClient> ServiceClient::Connect(const ServicePaths&) { return std::nullopt; }

int ServiceClient::Run(const std::vector<std::string>&, bool, int) {
  std::cerr << "integration-host: the service " << kNotAvailable << "\n";
  return kOperationFailed;
}

bool ServiceClient::Request(const std::string&, const std::string&, const std::string&,
                            http::Response*) const {
  return false;
}

// The report holds the one problem it has: that it cannot look.
int RunDoctor(CIntegrationManager&, HostOutput& out) {
  out.Field("problem", std::string("the doctor ") + kNotAvailable);
  return 1;
}

}  // namespace host
