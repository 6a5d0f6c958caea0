// The host's list of all devices, which renames every device and sorts the
// list by long display name: its first call after a load of 10,000 devices
// (and, reported, a repeated call), against a sort of the same names; and
// how that first call grows from 10,000 to 100,000 devices.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/Scene.h"
#include "tests/fixtures/ManagerAccess.h"

namespace {

void DeviceListAfterLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CIntegrationManager* manager = bench::LoadedManager(state, count);
  if (manager == nullptr) return;
  std::list<CIntegrationDevice*> devices;
  for (auto _ : state) {
    state.PauseTiming();
    manager->Load();
    CIntegrationManagerTestAccess::DestroyRetiredDevices(manager);
    state.ResumeTiming();
    manager->GetDeviceList(devices);
    benchmark::DoNotOptimize(devices.size());
  }
  if (devices.size() != static_cast<std::size_t>(count)) {
    state.SkipWithError("the list does not hold every device");
  }
  bench::NoMessageBoxes(state);
}

void DeviceListRepeated(benchmark::State& state) {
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

// The long display names of the loaded devices, in the map's order (the
// order the list starts from), sorted with std::sort.
void DeviceListSortNames(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CIntegrationManager* manager = bench::LoadedManager(state, count);
  if (manager == nullptr) return;
  std::list<CIntegrationDevice*> devices;
  manager->GetDeviceList(devices);
  // The list is sorted already; the map's order is that of instance names.
  std::vector<std::pair<std::string, std::string>> byInstance;
  for (CIntegrationDevice* device : devices) {
    byInstance.emplace_back(device->GetInstanceName(), device->GetLongDisplayName());
  }
  std::sort(byInstance.begin(), byInstance.end());
  std::vector<std::string_view> inMapOrder;
  std::vector<std::string_view> sorted;
  for (const auto& entry : byInstance) inMapOrder.emplace_back(entry.second);
  if (inMapOrder.size() != static_cast<std::size_t>(count)) {
    state.SkipWithError("the list does not hold every device");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    sorted = inMapOrder;
    state.ResumeTiming();
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
}

}  // namespace

BENCHMARK(DeviceListAfterLoad)
    ->Name("DeviceList/AfterLoad")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(8)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(DeviceListRepeated)
    ->Name("DeviceList/Repeated")
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(DeviceListSortNames)
    ->Name("DeviceList/SortNames")
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
