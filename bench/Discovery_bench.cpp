// Start-up with 100 installed components: the manager built from nothing
// (the updater run, the catalogue read, every proxy constructed; no
// configuration file). The anchor does by hand what start-up cannot avoid:
// one run of the updater, and for each component loading its module,
// creating it, asking its type information and icons and loading its two
// bitmaps.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "integration/IIntegration.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/gdi/ModuleResources.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"

namespace {

void DiscoveryLibrary(benchmark::State& state) {
  bench::BenchHost* host = bench::Host(state);
  if (host == nullptr) return;
  bench::UseNoConfigurationFile();
  // The first build checks that every component was registered.
  bench::DestroyManager();
  if (bench::Manager(state) == nullptr) return;
  for (auto _ : state) {
    bench::DestroyManager();
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    benchmark::DoNotOptimize(manager);
  }
  // The last build is checked as the first was.
  if (bench::Manager(state) == nullptr) return;
  bench::NoMessageBoxes(state);
}

// Runs the updater over the integration directory and drains its output, as
// a host has to. False when it cannot be run or fails.
bool RunUpdater(const std::string& directory) {
  using namespace platform::process;
  Handle readEnd, writeEnd;
  if (!CreatePipe(ParentEnd::kRead, &readEnd, &writeEnd)) return false;
  StartInfo info;
  info.applicationName =
      platform::path::Join(directory, platform::path::ExecutableFileName("UpdateIntegrationGUIDs"));
  info.arguments = {directory};
  info.standardOutput = &writeEnd;
  info.standardError = &writeEnd;
  Process child;
  if (!StartProcess(info, &child)) return false;
  writeEnd.Close();
  std::string output;
  OutputDrain drain{&readEnd, [&output](std::string_view chunk) { output.append(chunk); }};
  if (child.Wait(false, &drain) != WaitResult::kEnded) return false;
  std::uint32_t code = 1;
  return child.ExitCode(&code) && code == 0;
}

// Loads, creates and questions one component; false when any step fails.
bool QuestionComponent(const std::string& modulePath, const CLSID& clsid) {
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(
      platform::com::FindModuleExport(modulePath, "DllGetClassObject", nullptr));
  if (entry == nullptr) return false;
  platform::com::ComPtr<IClassFactory> factory;
  if (FAILED(entry(clsid, IClassFactory::kIid, factory.OutVoid())) || !factory) return false;
  platform::com::ComPtr<IIntegration> component;
  if (FAILED(factory->CreateInstance(nullptr, IIntegration::kIid, component.OutVoid()))) {
    return false;
  }
  platform::com::Bstr typeInfo, icons;
  if (FAILED(component->GetIntegrationTypeInfo(typeInfo.out())) ||
      FAILED(component->GetIcons(icons.out()))) {
    return false;
  }
  const std::string typeText = typeInfo.ToUtf8();
  const std::string iconText = icons.ToUtf8();
  benchmark::DoNotOptimize(typeText.data());
  benchmark::DoNotOptimize(iconText.data());
  const auto small = platform::gdi::LoadBitmapResource(modulePath, 1);
  const auto large = platform::gdi::LoadBitmapResource(modulePath, 2);
  return small.bitmap && large.bitmap;
}

void DiscoveryByHand(benchmark::State& state) {
  bench::BenchHost* host = bench::Host(state);
  if (host == nullptr) return;
  const std::string directory = host->IntegrationDirectory();
  std::vector<std::string> modules;
  for (int n = 0; n < bench::kInstalledIntegrations; ++n) {
    modules.push_back(platform::path::Join(directory, bench_integration::ModuleFileName(n)));
  }
  for (auto _ : state) {
    if (!RunUpdater(directory)) {
      state.SkipWithError("the updater failed");
      break;
    }
    for (int n = 0; n < bench::kInstalledIntegrations; ++n) {
      if (!QuestionComponent(modules[n], bench_integration::Clsid(n))) {
        state.SkipWithError("a component could not be questioned");
        break;
      }
    }
  }
}

}  // namespace

BENCHMARK(DiscoveryLibrary)
    ->Name("Discovery/Library")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(DiscoveryByHand)
    ->Name("Discovery/ByHand")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions)
    ->ReportAggregatesOnly();
