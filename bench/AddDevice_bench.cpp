// Building a configuration one device at a time, as a host that adds many
// devices does: AddDevice 100,000 times against AddDevice 10,000 times, over
// ten integrations, from an empty device map each time.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "tests/fixtures/ManagerAccess.h"

namespace {

constexpr int kIntegrations = 10;

void AddDevices(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CIntegrationManager* manager = bench::Manager(state);
  if (manager == nullptr) return;
  std::vector<CIntegration*> integrations;
  for (int n = 0; n < kIntegrations; ++n) {
    integrations.push_back(manager->FindIntegration(bench_integration::Type(n)));
    if (integrations.back() == nullptr) {
      state.SkipWithError("an installed integration is not registered");
      return;
    }
  }
  std::string instanceName;
  for (auto _ : state) {
    state.PauseTiming();
    CIntegrationManagerTestAccess::DestroyDevices(manager);
    bench::ForgetStoredDevices();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) manager->AddDevice(integrations[i % kIntegrations], instanceName);
  }
  // Each integration's devices are numbered 1, 2, ... in the order added.
  const std::string last = bench_integration::BaseName((count - 1) % kIntegrations) + "_" +
                           std::to_string((count - 1) / kIntegrations + 1);
  if (CIntegrationManagerTestAccess::DeviceCount(manager) != static_cast<std::size_t>(count) ||
      instanceName != last) {
    state.SkipWithError("AddDevice did not name the devices 1, 2, ... per integration");
  }
  CIntegrationManagerTestAccess::DestroyDevices(manager);
  bench::NoMessageBoxes(state);
}

}  // namespace

BENCHMARK(AddDevices)
    ->Name("AddDevice")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7);
