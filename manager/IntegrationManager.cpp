#include "manager/IntegrationManager.h"

#include "manager/ManagerTesting.h"

#include <charconv>
#include <climits>
#include <new>

#include "integration/IntegrationRegistry.h"
#include "manager/IntegrationRegistry.h"
#include "platform/text/Text.h"

namespace {

// Reads the number after the last underscore the way a "%d" conversion does:
// leading white space, an optional sign, at least one digit; trailing
// characters are ignored. Values beyond the 32-bit range saturate instead of
// being undefined.
bool ReadSuffixNumber(const std::string& instanceName, long long* value) {
  const std::size_t underscore = instanceName.rfind('_');
  if (underscore == std::string::npos) return false;
  std::string_view rest(instanceName);
  rest.remove_prefix(underscore + 1);
  std::size_t i = 0;
  while (i < rest.size() && platform::text::IsSpace(rest[i])) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
    negative = rest[i] == '-';
    ++i;
  }
  const std::size_t digitsStart = i;
  long long v = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    if (v <= INT_MAX) v = v * 10 + (rest[i] - '0');
    ++i;
  }
  if (i == digitsStart) return false;
  if (v > INT_MAX) v = negative ? static_cast<long long>(INT_MAX) + 1 : INT_MAX;
  *value = negative ? -v : v;
  return true;
}

}  // namespace

// The singleton's static storage. Destroyed with the library's static
// objects.
struct CIntegrationManagerSingleton {
  alignas(CIntegrationManager) unsigned char storage[sizeof(CIntegrationManager)];
  bool exists = false;  // set before building, cleared when building throws
  bool built = false;

  CIntegrationManager* Get() { return std::launder(reinterpret_cast<CIntegrationManager*>(storage)); }

  void Destroy() {
    if (built) {
      built = false;
      exists = false;
      Get()->~CIntegrationManager();
    }
  }

  ~CIntegrationManagerSingleton() { Destroy(); }
};

namespace {
CIntegrationManagerSingleton& Singleton() {
  static CIntegrationManagerSingleton singleton;
  return singleton;
}
}  // namespace

CIntegrationManager* CIntegrationManager::GetSingleton() {
  CIntegrationManagerSingleton& s = Singleton();
  if (s.exists) return s.Get();
  s.exists = true;
  try {
    new (s.storage) CIntegrationManager();
  } catch (...) {
    s.exists = false;
    throw;
  }
  s.built = true;
  return s.Get();
}

CIntegrationManager::CIntegrationManager() {
  Discover();
  Load();
}

CIntegrationManager::~CIntegrationManager() { Delete(); }

void CIntegrationManager::Maps::DestroyAll() {
  for (auto& [key, device] : devices) delete device;
  devices.clear();
  for (auto& [key, integration] : integrations) delete integration;
  integrations.clear();
  retiredDevices.clear();
  retiredIntegrations.clear();
}

void CIntegrationManager::Delete() {
  m_maps.DestroyAll();
  ForgetSuffixes();
}

void CIntegrationManager::DestroyDevices() {
  for (auto& [key, device] : m_maps.devices) delete device;
  m_maps.devices.clear();
  ForgetSuffixes();
}

void CIntegrationManager::IndexSuffix(const std::string& key, const CIntegrationDevice& device,
                                      int delta) {
  if (!m_suffixes.valid) return;
  long long number = 0;
  if (!ReadSuffixNumber(key, &number) || number <= 0) return;
  auto& numbers = m_suffixes.numbers[device.GetName()];
  const auto [it, added] = numbers.try_emplace(number, 0);
  it->second += delta;
  if (it->second <= 0) numbers.erase(it);
}

void CIntegrationManager::ForgetSuffixes() {
  m_suffixes.valid = false;
  m_suffixes.numbers.clear();
}

void CIntegrationManager::StoreIntegration(const std::string& key, CIntegration* integration) {
  auto [it, inserted] = m_maps.integrations.try_emplace(key, integration);
  if (!inserted && it->second != integration) {
    m_maps.retiredIntegrations.emplace_back(it->second);
    it->second = integration;
  }
}

void CIntegrationManager::StoreDevice(const std::string& key, CIntegrationDevice* device) {
  // Every device the manager keeps finds its proxy through the manager.
  device->SetIntegrationRegistry(&ManagerRegistry());
  auto [it, inserted] = m_maps.devices.try_emplace(key, device);
  if (inserted) {
    IndexSuffix(key, *device, 1);
  } else if (it->second != device) {
    IndexSuffix(key, *it->second, -1);
    IndexSuffix(key, *device, 1);
    m_maps.retiredDevices.emplace_back(it->second);
    it->second = device;
  }
}

void CIntegrationManager::AddDevice(CIntegration* integration, std::string& instanceName) {
  const std::string name = integration->GetName();
  // The highest suffix number among the devices of this name (0 when none
  // has a positive one).
  if (!m_suffixes.valid) {
    m_suffixes.valid = true;
    for (const auto& [key, device] : m_maps.devices) IndexSuffix(key, *device, 1);
  }
  long long highest = 0;
  if (const auto it = m_suffixes.numbers.find(name);
      it != m_suffixes.numbers.end() && !it->second.empty()) {
    highest = it->second.rbegin()->first;
  }
  const std::string baseName =
      m_maps.integrations.count(name) != 0 ? integration->GetBaseName() : std::string();
  // The highest index is at most INT_MAX, so n fits the "%d" range but for
  // the one value that would overflow, which wraps as the 32-bit sum does.
  const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(highest) + 1u);
  instanceName = baseName + "_" + std::to_string(n);
  std::string shortName = integration->GetShortDisplayName();
  std::string longName = integration->GetLongDisplayName();
  if (highest > 0) {
    shortName += " " + std::to_string(n);
    longName += " " + std::to_string(n);
  }
  auto* device = new CIntegrationDevice();
  device->SetName(name);
  device->SetInstanceName(instanceName);
  device->SetIntegrationType(integration->GetType());
  device->SetShortDisplayName(shortName);
  device->SetLongDisplayName(longName);
  StoreDevice(instanceName, device);
}

void CIntegrationManager::RemoveDevice(const std::string& instanceName) {
  const auto it = m_maps.devices.find(instanceName);
  if (it == m_maps.devices.end()) return;
  IndexSuffix(it->first, *it->second, -1);
  m_maps.retiredDevices.emplace_back(it->second);
  m_maps.devices.erase(it);
}

CIntegration* CIntegrationManager::FindIntegration(const std::string& integrationType) {
  // Every proxy is stored under its own type, which never changes, so the
  // first proxy of that type is the one under that key.
  const auto it = m_maps.integrations.find(integrationType);
  return it == m_maps.integrations.end() ? nullptr : it->second;
}

CIntegrationDevice* CIntegrationManager::FindIntegrationDevice(const std::string& instanceName) {
  const auto it = m_maps.devices.find(instanceName);
  return it == m_maps.devices.end() ? nullptr : it->second;
}

CIntegration* CIntegrationManager::FindIntegrationByBaseName(const std::string& baseName) {
  for (const auto& [key, integration] : m_maps.integrations) {
    if (integration->GetBaseName() == baseName) return integration;
  }
  return nullptr;
}

std::string CIntegrationManager::GetIntegrationDirectory() {
  return integration_registry::StandardIntegrationDirectory();
}

std::string CIntegrationManager::GetIntegrationGuidFileName() {
  return integration_registry::StandardCatalogueFileName();
}

void DestroyIntegrationManagerForTesting() { Singleton().Destroy(); }
