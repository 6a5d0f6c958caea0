// Whole processes, as the operator waits for them: a host's start in a fresh
// process (discovery of 100 components, cold), against a fresh process that
// runs the updater once and loads, creates and asks the same components by
// hand, with the updater's run alone reported beside them; and one
// `integration-host add` on a configuration of 1,000 devices with enhanced
// security on, against a program linked with the same libraries that only
// runs the updater once.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/ChildProcess.h"
#include "bench/HostTree.h"
#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace {

constexpr int kAddDevices = 1000;
constexpr int kAddIntegrations = 10;
constexpr int kProcessRepetitions = 9;

bench::HostTree& DiscoveryTree(benchmark::State& state, bool* ready) {
  static auto* tree = new bench::HostTree;
  bench::HostTreeOptions options;
  options.integrations = bench::kInstalledIntegrations;
  *ready = bench::Host(state) != nullptr && tree->Prepare(state, options);
  return *tree;
}

bench::HostTree& AddTree(benchmark::State& state, bool* ready) {
  static auto* tree = new bench::HostTree;
  *ready = false;
  if (bench::Host(state) == nullptr) return *tree;
  bench::HostTreeOptions options;
  options.integrations = kAddIntegrations;
  options.configuration = bench::ConfigurationBytes(state, kAddDevices, kAddIntegrations);
  options.enhancedSecurity = true;
  options.hostProgram = true;
  *ready = !options.configuration.empty() && tree->Prepare(state, options);
  return *tree;
}

// Times `arguments` of the probe (or of `program`) in the tree, one process
// per iteration; `before` runs outside the timing.
void TimeProcess(benchmark::State& state, const bench::HostTree& tree, const std::string& program,
                 const std::vector<std::string>& arguments, const std::function<bool()>& before) {
  for (auto _ : state) {
    if (before && !before()) {
      state.SkipWithError("cannot prepare the tree for the next run");
      return;
    }
    const bench::ChildRun run = bench::RunChild(program, arguments, tree.Environment());
    if (!run.ran) {
      static std::string error;
      error = program + " failed: " + run.log;
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}

void DiscoveryCold(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  if (ready) TimeProcess(state, tree, tree.ProbePath(), {"discover", tree.Root()}, {});
}

void DiscoveryColdByHand(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  if (ready) {
    TimeProcess(state, tree, bench::BinaryDirectory() + "/integration-bench-by-hand", {tree.Root()},
                {});
  }
}

void DiscoveryUpdater(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  if (ready) TimeProcess(state, tree, tree.ProbePath(), {"updater", tree.Root()}, {});
}

void HostAdd(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = AddTree(state, &ready);
  if (!ready) return;
  const std::string& configuration = bench::ConfigurationBytes(state, kAddDevices, kAddIntegrations);
  const std::string host =
      tree.Root() + "/bin/" + platform::path::ExecutableFileName("integration-host");
  // Every run starts from the same 1,000 devices.
  const auto reset = [&tree, &configuration] {
    return platform::file::ReplaceAtomically(tree.ConfigurationPath(), configuration);
  };
  TimeProcess(state, tree, host, {"add", bench_integration::Type(3)}, reset);
  std::string saved;
  if (state.error_occurred()) return;
  if (!platform::file::ReadBytes(tree.ConfigurationPath(), &saved) ||
      saved.find("<InstanceName>Bench003_" + std::to_string(kAddDevices / kAddIntegrations + 1) +
                 "</InstanceName>") == std::string::npos) {
    state.SkipWithError("the added device is not in the saved file");
  }
}

void HostAddUpdaterOnce(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = AddTree(state, &ready);
  if (ready) TimeProcess(state, tree, tree.ProbePath(), {"updater", tree.Root()}, {});
}

}  // namespace

#define PROCESS_BENCHMARK(function, name)   \
  BENCHMARK(function)                       \
      ->Name(name)                          \
      ->Unit(benchmark::kMillisecond)       \
      ->UseManualTime()                     \
      ->MinTime(bench::kMilliMinTime)       \
      ->Repetitions(kProcessRepetitions)

PROCESS_BENCHMARK(DiscoveryCold, "Discovery/Cold");
PROCESS_BENCHMARK(DiscoveryColdByHand, "Discovery/ColdByHand");
PROCESS_BENCHMARK(DiscoveryUpdater, "Discovery/Updater");
PROCESS_BENCHMARK(HostAdd, "HostAdd/1000");
PROCESS_BENCHMARK(HostAddUpdaterOnce, "HostAdd/UpdaterOnce");
