// The doctor command: why each module is or is not listed.

#include "tools/host/CommandSupport.h"

#include <exception>
#include <string>

#include "tools/host/Doctor.h"

namespace host::command_detail {

namespace {

void Doctor(Host& host, const NoOptions&) {
  const int problems = RunDoctor(
      [&host](std::string* error) -> CIntegrationManager* {
        try {
          return &host.Manager();
        } catch (const CommandFailure& failure) {
          *error = failure.detail.message;
        } catch (const std::exception& e) {
          *error = e.what();
        }
        return nullptr;
      },
      host.Out());
  // The report is the output, with --json too; the exit code says whether
  // it found anything.
  if (problems != 0) FailAfterReport(host, "the doctor found " + std::to_string(problems) + " problem(s)");
  host.Cout() << host.Out().Render(host.Json());
}

}  // namespace

std::vector<CommandEntry> DoctorCommands() {
  return {
      Entry("doctor", "explain, module by module, why each integration is or is not listed",
            NoArguments, Doctor, kOwnOutput),
  };
}

}  // namespace host::command_detail
