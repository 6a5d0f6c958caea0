#pragma once

// Modules of the other Windows architecture: which they are, and where the
// programs of their architecture are (shared by the library and the tools,
// header only, over the platform runtime).
//
// A 64-bit program cannot load a 32-bit module, nor the reverse. The build
// of each Windows architecture ships the other's component process and the
// tools that load a module (RegisterComponent, UpdateIntegrationGUIDs) in a
// directory named after that machine beside its own programs and library:
// "i686\" in the 64-bit package, "x86_64\" in the 32-bit one. A program
// looks for the program of a module's machine
//   1. in that directory beside itself (or beside the library, for the
//      component process), then
//   2. in that directory in the bin directory beside its own directory: a
//      host tree's integration directory sits beside its bin directory, so
//      the updater copied there finds the tools of the host's package, then
//   3. beside the component process that INTEGRATIONS_SURROGATE_I686 or
//      INTEGRATIONS_SURROGATE_X86_64 names, when set: the tools of an
//      architecture sit with its component process.
//
// On POSIX there is one architecture: every module is of the host's own
// machine or cannot be served at all, and nothing here finds a program.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ModuleMachine.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"

namespace integration::bridge {

inline constexpr char kSurrogateVariablePrefix[] = "INTEGRATIONS_SURROGATE_";

// The Windows machines that each have a build of their own.
inline bool Bridged(const platform::com::ModuleMachine& machine) {
  return machine.format == platform::com::ModuleFormat::kPe &&
         (machine.name == "i686" || machine.name == "x86_64");
}

// The module's machine when it is the other Windows machine than this
// process's: a program of that machine can serve it. Nullopt otherwise
// (the host's own machine, a file that is no module, a machine nobody
// builds for).
inline std::optional<platform::com::ModuleMachine> ForeignMachine(const std::string& modulePath) {
  platform::com::ModuleMachine machine;
  const platform::com::ModuleMachine host = platform::com::HostMachine();
  if (!platform::com::ReadModuleMachine(modulePath, &machine) ||
      platform::com::SameMachine(machine, host) || !Bridged(machine) || !Bridged(host)) {
    return std::nullopt;
  }
  return machine;
}

// "INTEGRATIONS_SURROGATE_I686" for i686.
inline std::string SurrogateVariable(const platform::com::ModuleMachine& machine) {
  std::string name = kSurrogateVariablePrefix;
  for (char c : machine.name) name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

// The program `baseName` (no ending) of `machine`'s build, looked for in
// `machine.name` below `directory` and below `directory`/../bin, then beside
// the component process the machine's setting names. Empty when none has it.
inline std::string ProgramOf(const platform::com::ModuleMachine& machine,
                             const std::string& directory, const std::string& baseName) {
  const std::string file = platform::path::ExecutableFileName(baseName);
  const std::string bin = platform::path::Join(platform::path::Join(directory, ".."), "bin");
  for (const std::string& place : {directory, bin}) {
    const std::string beside = platform::path::Join(platform::path::Join(place, machine.name), file);
    if (platform::file::StampOf(beside).regular) return beside;
  }
  const std::optional<std::string> surrogate =
      platform::environment::Find(SurrogateVariable(machine).c_str());
  if (surrogate && !surrogate->empty()) {
    const std::string withIt =
        platform::path::Join(platform::path::CutAfterLastSeparator(*surrogate), file);
    if (platform::file::StampOf(withIt).regular) return withIt;
  }
  return {};
}

// For a tool run over the module at `modulePath`: nullopt when the module is
// of this program's machine (the tool serves it itself); otherwise the same
// tool of the module's machine, empty when it cannot be found.
inline std::optional<std::string> ToolForModule(const std::string& modulePath,
                                                const std::string& baseName) {
  const std::optional<platform::com::ModuleMachine> foreign = ForeignMachine(modulePath);
  if (!foreign) return std::nullopt;
  return ProgramOf(*foreign,
                   platform::path::CutAfterLastSeparator(platform::path::HostExecutablePath()),
                   baseName);
}

// Runs the tool `program` with `arguments` on this program's own standard
// handles, so that what it says is said to this program's caller, and
// waits for it. Its exit code; -1 when it could not be started or waited
// for.
inline int RunTool(const std::string& program, const std::vector<std::string>& arguments) {
  platform::process::StartInfo info;
  info.applicationName = program;
  info.arguments = arguments;
  info.showWindow = false;
  platform::process::Process child;
  int error = 0;
  if (!platform::process::StartProcess(info, &child, &error)) return -1;
  // Looked at between short sleeps: the tools that run this link the start
  // half of the process layer only.
  while (!child.HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::uint32_t code = 0;
  if (!child.ExitCode(&code)) return -1;
  return static_cast<int>(code);
}

}  // namespace integration::bridge
