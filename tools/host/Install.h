#pragma once

// `integration-host install` and `uninstall`: the steps on files, the class
// registry and the tools beside the host. The commands (InstallCommands.cpp)
// run them in order and build the manager afterwards, so that discovery
// sees what the steps left.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ComponentDescription.h"

namespace host::install {

// The catalogue fields given on the command line; a field not given is
// absent.
struct Fields {
  std::optional<std::string> progId;
  std::optional<std::string> iid;
  std::optional<std::string> assemblyChangeProgId;
  std::optional<std::string> assemblyChangeIid;
  std::optional<bool> preErrorAction;
  std::optional<bool> postErrorAction;
  std::optional<bool> errorResponseOptions;

  bool Any() const {
    return progId || iid || assemblyChangeProgId || assemblyChangeIid || preErrorAction ||
           postErrorAction || errorResponseOptions;
  }
  // The entry the fields give (a field not given keeps the description
  // file's default), or empty with `*error` naming the first fault.
  std::optional<component_description::Entry> ToEntry(std::string* error) const;
  // The checker's arguments for the fields given.
  std::vector<std::string> CheckerArguments() const;
};

// What installing one module did.
struct Installed {
  std::string source;
  std::string target;                    // the module in the integration directory
  std::vector<std::string> bitmaps;      // bitmap files copied beside it
  std::string description;               // the description file written beside it, or empty
  std::vector<std::string> registered;   // program identifiers registered for the target
  bool isolated = false;                 // its description file asks for a process of its own
};

// Copies the module at `source` into `directory` with its bitmap files,
// registers it in the host tree's class registry (its own
// DllRegisterServer) and writes its description file: from `descriptionFile`
// when given, else from `fields` when any is given, else the one beside
// `source` when there is one. `isolated` marks the description written as
// asking for a process of its own (a module that has none yet is marked by
// MarkIsolated once it is catalogued). False with `*error` when a step
// fails; what the earlier steps left of this module is taken back (an
// installation over an earlier copy gives that copy back).
bool InstallModule(const std::string& source, const std::string& directory,
                   const std::optional<std::string>& descriptionFile, const Fields& fields,
                   bool isolated, Installed* out, std::string* error);

// Marks the installed module to run in a process of its own: its
// description file beside it says <Isolated>true</Isolated>. A module that
// describes itself (its catalogue export) and has no description file gets
// one with the entries the catalogue updater, run on `directory`, derives
// for it; the export still describes it, the file only adds the isolation.
// False with `*error` when no description can be had or written; the
// module then stays as installed.
bool MarkIsolated(Installed& installed, const std::string& directory, std::string* error);

// What uninstalling one module did.
struct Removed {
  std::vector<std::string> unregistered;  // program identifiers whose registration went
  std::vector<std::string> files;         // files removed
};

// Removes the module at `target` (nothing else when that fails), its bitmap
// files and its description file, then every class registration that names
// the file. False with `*error` when one of them stays; the steps before it
// are done.
bool UninstallModule(const std::string& target, Removed* out, std::string* error);


// A program of the host tree run to its end (or killed at `limit`): its exit
// code and what it wrote on standard output and on standard error.
struct ToolRun {
  bool started = false;
  bool timedOut = false;
  std::uint32_t exitCode = 0;
  std::string output;
  std::string errors;
};
ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::seconds limit);

// Runs the conformance checker (`checker` with `arguments`) with the
// per-device state stores of the SDK's and the simulated components
// (INTEGRATION_STATE_DIRECTORY, SIMULATED_INTEGRATIONS_STATE) pointed at a
// scratch directory in `tree`, removed afterwards: the checker's probe
// devices, one of them named as the tree's first device of a type would be,
// must leave no state that the tree's own devices then load.
ToolRun RunChecker(const std::string& checker, const std::vector<std::string>& arguments,
                   const std::string& tree, std::chrono::seconds limit);

// The program's path beside the running host (bin/), or in `directory`; empty
// when neither holds it.
std::string FindTool(const std::string& baseName, const std::string& directory);

}  // namespace host::install
