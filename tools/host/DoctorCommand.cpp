// The doctor command: why each module is or is not listed.

#include "tools/host/CommandSupport.h"

#include <exception>
#include <optional>
#include <string>

#include "tools/host/Doctor.h"
#include "tools/host/Init.h"

namespace host::command_detail {

namespace {

void Doctor(Host& host, const NoOptions&) {
  // Asked first in a probe process: a component that ends it is then named
  // by this one, which runs every component in a process of its own.
  const std::optional<DoctorProbe> probe = RunDoctorProbe(host.Json());
  if (probe && probe->finished) {
    host.Cout() << probe->output;
    host.Cerr() << probe->errors;
    if (probe->exitCode != 0) throw CommandFailure{{probe->exitCode, {}, std::nullopt, {}}};
    return;
  }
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
      host.Out(), probe ? probe->ended : std::string());
  // The report is the output, with --json too; the exit code says whether
  // it found anything.
  if (problems != 0) FailAfterReport(host, "the doctor found " + std::to_string(problems) + " problem(s)");
  host.Cout() << host.Out().Render(host.Json());
}

void DefineInit(CLI::App& app, init::Options& o) {
  app.add_option("DIR", o.directory, "the directory to make the host tree in (default: this tree)");
  app.add_flag("!--no-completion", o.completion, "do not install the bash completion for this user");
}

void Init(Host& host, const init::Options& o) {
  std::string error;
  if (!init::MakeTree(o, host.Out(), &error)) FailAfterReport(host, error);
  host.Cout() << host.Out().Render(host.Json());
}

}  // namespace

std::vector<CommandEntry> DoctorCommands() {
  return {
      Entry("doctor", "explain, module by module, why each integration is or is not listed",
            NoArguments, Doctor, kOwnOutput),
      Entry("init", "make a working host tree in DIR, or complete one (never replacing its data)",
            DefineInit, Init, kOwnOutput),
  };
}

}  // namespace host::command_detail
