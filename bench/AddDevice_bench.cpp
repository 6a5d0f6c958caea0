// Building a configuration one device at a time, as a host that adds many
// devices does: AddDevice 10,000 and 100,000 times over ten integrations,
// from an empty device map each time, against the same names made and
// inserted by hand into a sorted map of small device records.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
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

// What AddDevice cannot avoid, by hand: the next free name of the type
// ("Bench007_3", from a counter per type, as the library numbers them) and a
// device record under that name in a sorted map, each record holding the
// fields a new device has. Checked as AddDevice is: every device there,
// the last one named as AddDevice names it.
struct DeviceRecord {
  std::string type;
  std::string instanceName;
  std::string connection;
  std::string deckPlate;
  std::string setup;
};

void AddDevicesByHand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> types;
  std::vector<std::string> baseNames;
  for (int n = 0; n < kIntegrations; ++n) {
    types.push_back(bench_integration::Type(n));
    baseNames.push_back(bench_integration::BaseName(n));
  }
  std::map<std::string, std::unique_ptr<DeviceRecord>> devices;
  std::string instanceName;
  for (auto _ : state) {
    state.PauseTiming();
    devices.clear();
    state.ResumeTiming();
    std::vector<int> next(kIntegrations, 1);
    for (int i = 0; i < count; ++i) {
      const int n = i % kIntegrations;
      instanceName = baseNames[n] + "_" + std::to_string(next[n]++);
      auto record = std::make_unique<DeviceRecord>();
      record->type = types[n];
      record->instanceName = instanceName;
      devices.emplace(instanceName, std::move(record));
    }
  }
  const std::string last = bench_integration::BaseName((count - 1) % kIntegrations) + "_" +
                           std::to_string((count - 1) / kIntegrations + 1);
  if (devices.size() != static_cast<std::size_t>(count) || instanceName != last) {
    state.SkipWithError("the map by hand does not hold every device under its name");
  }
}

}  // namespace

BENCHMARK(AddDevicesByHand)
    ->Name("AddDevice/ByHand")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK(AddDevices)
    ->Name("AddDevice")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7);
