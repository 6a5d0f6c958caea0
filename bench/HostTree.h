#pragma once

// A host tree of its own for the benchmarks that time a whole process: made
// in a temporary directory on first use and removed at the end of the run.
//   <root>/bin/                 the host program, when one is asked for
//   <root>/Integrations/        copies of the benchmark integration, the
//                               updater and the configuration file, if any
//   <root>/Registry/            the components registered (the text scanner
//                               in place in the build)
//   <root>/Security/EnhancedSecurity.ini
// The processes run in it are given its registry and settings.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

struct HostTreeOptions {
  int integrations = 10;
  std::string configuration;  // the configuration file's bytes; empty: none
  bool enhancedSecurity = false;
  bool hostProgram = false;   // integration-host in bin/
};

class HostTree final {
 public:
  // Makes the tree unless it is made. False (after telling `state`) on
  // failure.
  bool Prepare(benchmark::State& state, const HostTreeOptions& options);
  void Remove();

  const std::string& Root() const { return root_; }
  std::string ConfigurationPath() const { return root_ + "/Integrations/Integrations.xml"; }
  // The variables that point a process at the tree.
  std::map<std::string, std::string> Environment() const;
  // Runs the start-up probe (Probe.cpp) in `mode` in the tree.
  std::string ProbePath() const;

 private:
  std::string root_;
  bool failed_ = false;
};

}  // namespace bench
