// The host's list of all devices, which renames every device and sorts the
// list by long display name, for 1,000 and for 10,000 devices.

#include <benchmark/benchmark.h>

#include <list>

#include "bench/Scene.h"

namespace {

void DeviceList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!bench::UseStoredDevices(state, count)) return;
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  std::list<CIntegrationDevice*> devices;
  manager->GetDeviceList(devices);
  if (devices.size() != static_cast<std::size_t>(count)) {
    state.SkipWithError("the list does not hold every device");
    return;
  }
  for (auto _ : state) {
    manager->GetDeviceList(devices);
    benchmark::DoNotOptimize(devices.size());
  }
  bench::NoMessageBoxes(state);
}

}  // namespace

BENCHMARK(DeviceList)
    ->Name("DeviceList")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
