// The host lists: integrations sorted by type, devices sorted by long display
// name (with their display names recomputed), the devices of one integration,
// and the assembly change devices.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "manager/IntegrationManager.h"
#include "support/SortStringArray.h"
#include "support/StableRunSort.h"

namespace {

// The number a device shows after its integration's display names when its
// integration has several devices: the part of the instance name after the
// last underscore, or the whole instance name when it has none.
std::string_view InstanceSuffix(std::string_view instanceName) {
  const std::size_t underscore = instanceName.rfind('_');
  return underscore == std::string_view::npos ? instanceName : instanceName.substr(underscore + 1);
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

  // One walk of the map; the rest works on the devices in map order.
  std::vector<CIntegrationDevice*> all;
  all.reserve(m_maps.devices.size());
  for (const auto& [key, device] : m_maps.devices) all.push_back(device);

  // The map orders devices by instance name, so the devices of one type
  // mostly come in runs: types are compared, counted and looked up once per
  // run. The count per type tells whether another device has the same type.
  struct Run {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Run> runs;
  std::unordered_map<std::string_view, std::size_t> devicesPerType;
  for (std::size_t i = 0; i < all.size();) {
    const std::string_view type = all[i]->m_integrationType;
    std::size_t end = i + 1;
    while (end < all.size() && all[end]->m_integrationType == type) ++end;
    devicesPerType[type] += end - i;
    runs.push_back({i, end});
    i = end;
  }

  // Every long display name goes into one buffer, so that the sort compares
  // names that lie together rather than in every device.
  struct Entry {
    std::size_t offset;
    std::size_t length;
    CIntegrationDevice* device;
  };
  std::vector<Entry> entries;
  entries.reserve(all.size());
  std::string names;
  names.reserve(all.size() * 32);

  for (const Run& run : runs) {
    const std::string& type = all[run.begin]->m_integrationType;
    // Every device the manager holds names an installed integration; one
    // that does not keeps the display names it has.
    const CIntegration* integration = FindIntegration(type);
    const bool numbered = devicesPerType[type] > 1;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      CIntegrationDevice* device = all[i];
      if (integration != nullptr) {
        device->m_shortDisplayName = integration->m_shortDisplayName;
        device->m_longDisplayName = integration->m_longDisplayName;
        const std::string_view suffix = InstanceSuffix(device->m_instanceName);
        if (numbered && suffix != "1") {
          for (std::string* name : {&device->m_shortDisplayName, &device->m_longDisplayName}) {
            *name += ' ';
            *name += suffix;
          }
        }
      }
      entries.push_back({names.size(), device->m_longDisplayName.size(), device});
      names += device->m_longDisplayName;
    }
  }

  // Inserting each device in map order before the first listed device with a
  // greater long display name is a stable sort by that name. Names compare
  // as unsigned char, so the order is the one of the byte values: upper-case
  // letters before lower-case ones.
  const std::string_view allNames(names);
  const auto less = [allNames](const Entry& a, const Entry& b) {
    return allNames.substr(a.offset, a.length) < allNames.substr(b.offset, b.length);
  };
  // The map's order (by instance name) mostly follows the display names
  // already, with a new run where two integrations' names order otherwise
  // than their base names, so a sort that merges runs is nearly linear.
  support::StableRunSort(entries, less);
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
