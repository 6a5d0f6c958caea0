#include "bench/Scene.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"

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
    SetDeckPlate(fmt::format("Deck Position {}", slot % 12 + 1));
    SetSetupInfo(StoredSetup(slot, false));
  }
};

// The stored devices' instance names in name order (the order of the map and
// of the file), each with its slot.
std::map<std::string, int> StoredOrder(int count, int integrations) {
  std::map<std::string, int> order;
  for (int i = 0; i < count; ++i) order.emplace(StoredInstanceName(i, integrations), i);
  return order;
}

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
  for (const auto& [instanceName, i] : StoredOrder(count, integrationCount)) {
    const CIntegration& integration = *integrations[i % integrationCount];
    CIntegrationManagerTestAccess::Store(manager, new StoredDevice(integration, instanceName, i));
  }
  scene.storedDevices = count;
  scene.storedIntegrations = integrationCount;
  return true;
}

void ForgetStoredDevices() { State().storedDevices = -1; }

bool UseStoredDevicesForSave(benchmark::State& state, int count, int integrations) {
  CIntegrationManager* manager = Manager(state);
  if (manager == nullptr) return false;
  // A load of no file leaves the manager knowing that there is none, so the
  // first save writes it and the later ones replace what it wrote.
  UseNoConfigurationFile();
  manager->Load();
  CIntegrationManagerTestAccess::DestroyRetiredDevices(manager);
  ForgetStoredDevices();
  return UseStoredDevices(state, count, integrations) && NoMessageBoxes(state);
}

void SetEnhancedSecurity(bool on) {
  SceneState& scene = State();
  if (!scene.host) return;
  // A recorded switch, as an operator turns it: once the tree holds an audit
  // trail, a settings file rewritten by hand to say off does not turn it off.
  if (OrqSetEnhancedSecurity(on ? 1 : 0, "benchmark scene") != kOrqOk) {
    std::fprintf(stderr, "cannot switch enhanced security %s\n", on ? "on" : "off");
  }
}

std::string ConfigurationPath() {
  return CIntegrationManager::GetIntegrationDirectory() + "/Integrations.xml";
}

std::string StoredSetup(int slot, bool changed) {
  return fmt::format(
      "<SystemData><Position>{}</Position><Speed>{}</Speed><Retries>3</Retries></SystemData>",
      slot, changed ? "slow" : "fast");
}

std::string FirstStoredName() { return StoredInstanceName(0, kInstalledIntegrations); }

std::string StoredInstanceName(int slot, int integrations) {
  return fmt::format("{}_{}", bench_integration::BaseName(slot % integrations),
                     slot / integrations + 1);
}

std::string LayoutBytes(int count, int integrations, bool changed) {
  // The catalogue names each module by the integration directory beside
  // the host program's, as the host computes it.
  const std::string directory = State().host ? State().host->Root() + "/bin/../Integrations/" : "";
  std::string text = "<Devices>\r\n";
  text.reserve(static_cast<std::size_t>(count) * 320 + 32);
  for (const auto& [instanceName, i] : StoredOrder(count, integrations)) {
    const int n = i % integrations;
    text += "\t<Device>\r\n\t\t<Type>" + bench_integration::Type(n) + "</Type>\r\n\t\t<InstanceName>" +
            instanceName + "</InstanceName>\r\n\t\t<DllName>" + directory +
            bench_integration::ModuleFileName(n) +
            "</DllName>\r\n\t\t<Connection>TCP 1</Connection>\r\n\t\t<DeckPosition>" +
            fmt::format("Deck Position {}", i % 12 + 1) + "</DeckPosition>\r\n\t\t<SetupInfoRoot>" +
            StoredSetup(i, changed && i == 0) + "</SetupInfoRoot>\r\n\t</Device>\r\n";
  }
  text += "</Devices>";
  return text;
}

bool FileHolds(benchmark::State& state, const std::string& path, const std::string& bytes) {
  std::string written;
  if (platform::file::ReadBytes(path, &written) && written == bytes) return true;
  // Where the two part, to see what changed.
  std::size_t at = 0;
  while (at < written.size() && at < bytes.size() && written[at] == bytes[at]) ++at;
  const std::size_t from = at > 40 ? at - 40 : 0;
  static std::string error;
  error = fmt::format("{} ({} bytes) differs from the layout's {} bytes at byte {}: {:?} against {:?}",
                      path, written.size(), bytes.size(), at, written.substr(from, 80),
                      bytes.substr(from, 80));
  state.SkipWithError(error.c_str());
  return false;
}

const std::string& ConfigurationBytes(benchmark::State& state, int count, int integrations) {
  static const std::string none;
  SceneState& scene = State();
  const auto key = std::make_pair(count, integrations);
  if (const auto it = scene.configurations.find(key); it != scene.configurations.end()) {
    return it->second;
  }
  if (!UseStoredDevicesForSave(state, count, integrations)) return none;
  CIntegrationManager::GetSingleton()->Save();
  scene.fileDevices = -1;
  // The bytes are the layout's, made by hand; the library's first save of
  // the same devices must have written exactly them.
  std::string bytes = LayoutBytes(count, integrations, false);
  if (!FileHolds(state, ConfigurationPath(), bytes)) return none;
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

CIntegrationManager* LoadedManager(benchmark::State& state, int count) {
  if (!UseConfigurationFile(state, count)) return nullptr;
  CIntegrationManager* manager = Manager(state);
  if (manager == nullptr) return nullptr;
  ForgetStoredDevices();
  manager->Load();
  CIntegrationManagerTestAccess::DestroyRetiredDevices(manager);
  if (CIntegrationManagerTestAccess::DeviceCount(manager) != static_cast<std::size_t>(count)) {
    state.SkipWithError("Load did not register every device");
    return nullptr;
  }
  return NoMessageBoxes(state) ? manager : nullptr;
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
