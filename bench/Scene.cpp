/*
 * Sets up one host and one manager on demand and remembers which devices and which configuration
 * file they hold, so that a request for the state already present is answered without rebuilding
 * it. The functions build on each other: Manager() needs Host(), UseStoredDevices() needs
 * Manager(), and ConfigurationBytes() saves what UseStoredDevices() stored. They share the record
 * behind State(), which has no lock. Code that changes the devices or the file by another route
 * must reset the matching mark, or a later call may take stale contents for current ones.
 */
#include "bench/Scene.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "platform/file/File.h"

#include "bench/component/BenchIntegration.h"
#include "manager/ManagerTesting.h"
#include "tests/fixtures/ManagerAccess.h"

namespace bench {
namespace {

// A device with a chosen identity and setup, as the configuration load makes
// them.
class StoredDevice final : public CIntegrationDevice {
 public:
  StoredDevice(const CIntegration& integration, const std::string& instanceName, int slot) {
    SetName(integration.GetName());
    SetInstanceName(instanceName);
    SetIntegrationType(integration.GetType());
    SetShortDisplayName(integration.GetShortDisplayName());
    SetLongDisplayName(integration.GetLongDisplayName());
    SetConnection("TCP 1");
    // Deck positions wrap after 12 while the setup text keeps the full slot: slot 11 gives "Deck
    // Position 12", slot 12 gives "Deck Position 1" with Position 12.
    SetDeckPlate(fmt::format("Deck Position {}", slot % 12 + 1));
    SetSetupInfo(fmt::format(
        "<SystemData><Position>{}</Position><Speed>fast</Speed><Retries>3</Retries></SystemData>",
        slot));
  }
};

// What the scene believes about the host, the manager and the file on disk. The marks are only as
// good as the calls that reset them.
struct SceneState {
  std::unique_ptr<BenchHost> host;
  bool hostFailed = false;
  std::string hostError;
  // Whether the manager was built through Manager() since the last
  // DestroyManager(), and how many stored devices it holds (-1: unknown).
  bool managerBuilt = false;
  int storedDevices = -1;
  int storedIntegrations = 0;
  // Configuration files by (devices, integrations), and which one the
  // integration directory holds (-1: none or unknown).
  std::map<std::pair<int, int>, std::string> configurations;
  int fileDevices = -1;
  std::vector<std::function<void()>> cleanups;
};

// Never destroyed by the static destructors: TearDown() takes the host
// down while the services it restores still exist.
SceneState& State() {
  static SceneState* scene = new SceneState;
  return *scene;
}

// Stops at the first step that fails and leaves its reason in *error, which Host() then reports.
bool SetUpHost(BenchHost& host, std::string* error) {
  for (int n = 0; n < kInstalledIntegrations; ++n) {
    if (host.InstallBenchIntegration(n).empty()) {
      *error = "cannot install " + bench_integration::ModuleFileName(n);
      return false;
    }
  }
  if (!host.RegisterBuiltModule("text_scanner.so")) {
    *error = "cannot register text_scanner.so";
    return false;
  }
  if (!host.InstallUpdater()) {
    *error = "cannot install the catalogue updater";
    return false;
  }
  return true;
}

}  // namespace

// Setup is tried once per run. After a failure hostFailed stays set, so each later caller is
// skipped with the same text instead of repeating the installation.
BenchHost* Host(benchmark::State& state) {
  SceneState& scene = State();
  if (!scene.host && !scene.hostFailed) {
    scene.host = std::make_unique<BenchHost>();
    if (!SetUpHost(*scene.host, &scene.hostError)) scene.hostFailed = true;
  }
  if (scene.hostFailed) {
    state.SkipWithError(scene.hostError.c_str());
    return nullptr;
  }
  return scene.host.get();
}

CIntegrationManager* Manager(benchmark::State& state) {
  if (Host(state) == nullptr) return nullptr;
  SceneState& scene = State();
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  if (!scene.managerBuilt) {
    scene.managerBuilt = true;
    scene.storedDevices = -1;
    // The count is compared once per build, when managerBuilt was still false; later calls go
    // straight to the return.
    const std::size_t count = CIntegrationManagerTestAccess::IntegrationCount(manager);
    if (count != static_cast<std::size_t>(kInstalledIntegrations)) {
      static std::string error;
      error = fmt::format("the manager registered {} of {} integrations; last message: {}", count,
                          kInstalledIntegrations, scene.host->LastMessage());
      state.SkipWithError(error.c_str());
      return nullptr;
    }
  }
  return manager;
}

// Both marks are reset with the manager, so that the next Manager() counts the integrations again
// and the next UseStoredDevices() refills the map.
void DestroyManager() {
  DestroyIntegrationManagerForTesting();
  State().managerBuilt = false;
  State().storedDevices = -1;
}

bool UseStoredDevices(benchmark::State& state, int count, int integrationCount) {
  CIntegrationManager* manager = Manager(state);
  if (manager == nullptr) return false;
  SceneState& scene = State();
  // The real device count is compared too, which catches a device that a benchmark added or
  // removed without telling the scene.
  if (scene.storedDevices == count && scene.storedIntegrations == integrationCount &&
      CIntegrationManagerTestAccess::DeviceCount(manager) == static_cast<std::size_t>(count)) {
    return true;
  }
  CIntegrationManagerTestAccess::DestroyDevices(manager);
  std::vector<CIntegration*> integrations;
  for (int n = 0; n < integrationCount; ++n) {
    integrations.push_back(manager->FindIntegration(bench_integration::Type(n)));
    if (integrations.back() == nullptr) {
      state.SkipWithError("an installed integration is not registered");
      return false;
    }
  }
  // Made in the map's order, as a load makes them from a saved file, so that
  // walking the map walks memory the way it does in a host.
  std::map<std::string, int> order;
  // Device i goes to integration i % integrationCount, so integrationCount must be at least 1 when
  // devices are wanted. With 100 integrations, i = 107 becomes "Bench007_2". The map sorts by
  // text, so "Bench000_10" comes before "Bench000_2".
  for (int i = 0; i < count; ++i) {
    order.emplace(fmt::format("{}_{}", integrations[i % integrationCount]->GetBaseName(),
                              i / integrationCount + 1),
                  i);
  }
  for (const auto& [instanceName, i] : order) {
    const CIntegration& integration = *integrations[i % integrationCount];
    CIntegrationManagerTestAccess::Store(manager, new StoredDevice(integration, instanceName, i));
  }
  scene.storedDevices = count;
  scene.storedIntegrations = integrationCount;
  return true;
}

void ForgetStoredDevices() { State().storedDevices = -1; }

std::string ConfigurationPath() {
  return CIntegrationManager::GetIntegrationDirectory() + "/Integrations.xml";
}

// On a miss this replaces the manager's devices and overwrites the configuration file; on a hit it
// touches neither. Failures are not kept, so the next call tries again. The returned reference
// survives later insertions, because std::map does not move its elements.
const std::string& ConfigurationBytes(benchmark::State& state, int count, int integrations) {
  static const std::string none;
  SceneState& scene = State();
  const auto key = std::make_pair(count, integrations);
  if (const auto it = scene.configurations.find(key); it != scene.configurations.end()) {
    return it->second;
  }
  if (!UseStoredDevices(state, count, integrations)) return none;
  CIntegrationManager::GetSingleton()->Save();
  // Save has just written the file, so whatever UseConfigurationFile() last put there can no
  // longer be assumed.
  scene.fileDevices = -1;
  std::string bytes;
  if (!platform::file::ReadBytes(ConfigurationPath(), &bytes) || bytes.empty()) {
    state.SkipWithError("Save wrote no configuration file");
    return none;
  }
  return scene.configurations[key] = std::move(bytes);
}

bool UseConfigurationFile(benchmark::State& state, int count) {
  SceneState& scene = State();
  if (scene.fileDevices == count) return true;
  const std::string& bytes = ConfigurationBytes(state, count);
  if (bytes.empty()) return false;
  // The bytes are written even if ConfigurationBytes() has just saved them, because a hit in its
  // store says nothing about the disk. fileDevices is set only after the write succeeded.
  if (!platform::file::ReplaceAtomically(ConfigurationPath(), bytes)) {
    state.SkipWithError("cannot write the configuration file");
    return false;
  }
  scene.fileDevices = count;
  return true;
}

void UseNoConfigurationFile() {
  // The result is ignored: if there was no file, the wanted state is already reached.
  std::remove(ConfigurationPath().c_str());
  State().fileDevices = -1;
}

void AtTearDown(std::function<void()> cleanup) { State().cleanups.push_back(std::move(cleanup)); }

void TearDown() {
  SceneState& scene = State();
  // The order matters: cleanups may still use the manager and the host, and the manager goes
  // before the host it was built in. Without a host there is no manager to destroy, and a second
  // call finds nothing left to do.
  for (const auto& cleanup : scene.cleanups) cleanup();
  scene.cleanups.clear();
  if (scene.host) DestroyManager();
  scene.host.reset();
}

bool NoMessageBoxes(benchmark::State& state) {
  SceneState& scene = State();
  if (!scene.host) return true;
  const std::uint64_t shown = scene.host->TakeMessageBoxCount();
  if (shown == 0) return true;
  static std::string error;
  error = fmt::format("{} message box(es) shown, the last: {}", shown, scene.host->LastMessage());
  state.SkipWithError(error.c_str());
  return false;
}

}  // namespace bench
