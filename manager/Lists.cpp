// The host lists: integrations sorted by type, devices sorted by long display
// name (with their display names recomputed), the devices of one integration,
// and the assembly change devices.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "manager/IntegrationManager.h"
#include "support/SortStringArray.h"

namespace {

// The number a device shows after its integration's display names when its
// integration has several devices: the part of the instance name after the
// last underscore, or the whole instance name when it has none.
std::string InstanceSuffix(const std::string& instanceName) {
  const std::size_t underscore = instanceName.rfind('_');
  return underscore == std::string::npos ? instanceName : instanceName.substr(underscore + 1);
}

}  // namespace

void CIntegrationManager::GetIntegrationList(std::list<CIntegration*>& integrations) {
  integrations.clear();
  CSortStringArray types;
  types.reserve(m_maps.integrations.size());
  for (const auto& [type, integration] : m_maps.integrations) types.push_back(type);
  types.Sort();
  for (const std::string& type : types) integrations.push_back(m_maps.integrations.at(type));
}

void CIntegrationManager::GetDeviceList(std::list<CIntegrationDevice*>& devices) {
  devices.clear();

  // Devices per integration type, so that "another device of the same type"
  // is one lookup per device.
  std::unordered_map<std::string, std::size_t> devicesPerType;
  for (const auto& [key, device] : m_maps.devices) ++devicesPerType[device->GetIntegrationType()];

  struct Entry {
    std::string longName;
    CIntegrationDevice* device;
  };
  std::vector<Entry> entries;
  entries.reserve(m_maps.devices.size());

  for (const auto& [key, device] : m_maps.devices) {
    const std::string type = device->GetIntegrationType();
    // Every device the manager holds names an installed integration; one
    // that does not keeps the display names it has.
    if (CIntegration* integration = FindIntegration(type)) {
      std::string shortName = integration->GetShortDisplayName();
      std::string longName = integration->GetLongDisplayName();
      if (devicesPerType[type] > 1) {
        const std::string suffix = " " + InstanceSuffix(device->GetInstanceName());
        if (suffix != " 1") {
          shortName += suffix;
          longName += suffix;
        }
      }
      device->SetShortDisplayName(shortName);
      device->SetLongDisplayName(longName);
    }
    entries.push_back({device->GetLongDisplayName(), device});
  }

  // Inserting each device in map order before the first listed device with a
  // greater long display name is a stable sort by that name. std::string
  // compares its characters as unsigned char, so the order is the one of the
  // byte values: upper-case letters before lower-case ones.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.longName < b.longName; });
  for (const Entry& entry : entries) devices.push_back(entry.device);
}

void CIntegrationManager::GetDeviceList(const std::string& integrationType,
                                        std::list<CIntegrationDevice*>& devices) {
  devices.clear();
  CIntegration* integration = FindIntegration(integrationType);
  if (integration == nullptr) return;
  const std::string name = integration->GetName();
  for (const auto& [key, device] : m_maps.devices) {
    if (device->GetName() == name) devices.push_back(device);
  }
}

void CIntegrationManager::GetAssemblyChangeDeviceList(std::list<CAssemblyChangeDevice*>& devices) {
  devices.clear();
  // Every device is stored under its own instance name, so the new device
  // takes the place of the old one under the same key: the entry is replaced
  // in place and the walk visits each key once.
  for (auto& [key, stored] : m_maps.devices) {
    CIntegrationDevice* old = stored;
    CIntegration* integration = FindIntegration(old->GetIntegrationType());
    if (integration == nullptr || !integration->SupportsAssemblyChange()) continue;

    // The new device carries every field of the old one, the connection and
    // the setup history included, so that a later save writes the device
    // complete; the identity fields and the deck plate are then set from the
    // old device's accessors (the deck plate re-derived from its setup).
    auto replacement = std::make_unique<CAssemblyChangeDevice>();
    static_cast<CIntegrationDevice&>(*replacement) = *old;
    replacement->SetInstanceName(old->GetInstanceName());
    replacement->SetName(old->GetName());
    replacement->SetDeckPlate(old->GetDeckPlate());
    replacement->SetIntegrationType(old->GetIntegrationType());

    devices.push_back(replacement.get());
    stored = replacement.release();
    // Pointers to the replaced device, from earlier lists, are invalid from
    // here on.
    delete old;
  }
}
