// The device configuration file: Load of 1,000 and of 10,000 devices, against
// pugixml loading the same file; Save of 10,000 devices (enhanced security
// off), against writing the same bytes and flushing them to the disk by hand.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <optional>
#include <string>

#include "bench/Scene.h"
#include "tests/fixtures/ManagerAccess.h"

namespace {

void ConfigurationLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!bench::UseConfigurationFile(state, count)) return;
  CIntegrationManager* manager = bench::Manager(state);
  if (manager == nullptr) return;
  bench::ForgetStoredDevices();
  manager->Load();
  if (CIntegrationManagerTestAccess::DeviceCount(manager) != static_cast<std::size_t>(count)) {
    state.SkipWithError("Load did not register every device");
    return;
  }
  if (!bench::NoMessageBoxes(state)) return;
  for (auto _ : state) {
    manager->Load();
    // The devices the load replaced are kept for the host until Delete;
    // they are freed outside the timing, so every turn starts alike.
    state.PauseTiming();
    CIntegrationManagerTestAccess::DestroyRetiredDevices(manager);
    state.ResumeTiming();
  }
  bench::NoMessageBoxes(state);
}

void ConfigurationLoadPugixml(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!bench::UseConfigurationFile(state, count)) return;
  const std::string path = bench::ConfigurationPath();
  std::optional<pugi::xml_document> document;
  for (auto _ : state) {
    document.emplace();
    const pugi::xml_parse_result parsed = document->load_file(path.c_str());
    if (!parsed) {
      state.SkipWithError("pugixml cannot read the configuration file");
      break;
    }
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
}

void ConfigurationSave(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!bench::UseStoredDevices(state, count)) return;
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  for (auto _ : state) manager->Save();
  // The file now holds what the stored devices make, as the one kept for
  // the loads does; the scene need not know which.
  bench::UseNoConfigurationFile();
  bench::NoMessageBoxes(state);
}

// The bytes Save writes, written to a file of their own and flushed to the
// disk: open, write, fsync, close.
void ConfigurationSaveByHand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& bytes = bench::ConfigurationBytes(state, count);
  if (bytes.empty()) return;
  const std::string path = bench::ConfigurationPath() + ".by-hand";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t written = 0;
    while (fd >= 0 && written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (written != bytes.size() || !synced) {
      state.SkipWithError("cannot write the file by hand");
      break;
    }
  }
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(ConfigurationLoad)
    ->Name("ConfigurationLoad")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(ConfigurationLoadPugixml)
    ->Name("ConfigurationLoad/Pugixml")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(ConfigurationSave)
    ->Name("ConfigurationSave")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(ConfigurationSaveByHand)
    ->Name("ConfigurationSave/ByHand")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
