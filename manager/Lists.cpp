// The host lists: integrations sorted by type, devices sorted by long display
// name (with their display names recomputed), the devices of one integration,
// and the assembly change devices.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/DeviceListScratch.h"
#include "manager/IntegrationManager.h"
#include "support/MapValues.h"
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

// The list's walks over the devices ask for the device kAhead places
// further on.
constexpr std::size_t kAhead = support::kPrefetchAhead;
using support::Prefetch;

// Runs of one type that are not neighbours (a type whose instance names lie
// apart) add up their counts: afterwards each run holds the count of its
// type in the whole map. `byType` is working storage.
void CountDevicesOfEachType(std::vector<DeviceListScratch::Run>& runs,
                            std::vector<std::size_t>& byType) {
  byType.resize(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) byType[i] = i;
  std::sort(byType.begin(), byType.end(), [&runs](std::size_t a, std::size_t b) {
    return runs[a].type < runs[b].type;
  });
  for (std::size_t first = 0; first < byType.size();) {
    std::size_t last = first;
    std::size_t total = 0;
    while (last < byType.size() && runs[byType[last]].type == runs[byType[first]].type) {
      total += runs[byType[last]].devicesOfType;
      ++last;
    }
    for (std::size_t i = first; i < last; ++i) runs[byType[i]].devicesOfType = total;
    first = last;
  }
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
  ScratchLease lease;
  DeviceListScratch& scratch = lease.Get();
  using Run = DeviceListScratch::Run;
  using Entry = DeviceListScratch::Entry;

  // One walk of the map; the rest works on the devices in map order. After
  // a load nothing of the devices is in the cache, and the map and the list
  // are chains of nodes that can only be followed one miss after the other:
  // the walk follows them side by side (the list's nodes are reused for the
  // new contents), so that their misses overlap.
  std::vector<CIntegrationDevice*>& all = scratch.devices;
  std::vector<std::list<CIntegrationDevice*>::iterator>& nodes = scratch.nodes;
  nodes.clear();
  // The map orders devices by instance name, so the devices of one type
  // mostly come in runs: types are compared, counted and looked up once per
  // run. The count per type tells whether another device has the same type.
  std::vector<Run>& runs = scratch.runs;
  runs.clear();
  auto node = devices.begin();
  support::MapValuesInOrder(m_maps.devices, all, [&] {
    if (node != devices.end()) nodes.push_back(node++);
  });
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + kAhead < all.size()) Prefetch(&all[i + kAhead]->m_integrationType);
    const std::string_view type = all[i]->m_integrationType;
    if (runs.empty() || runs.back().type != type) {
      runs.push_back({i, i + 1, type, 1});
    } else {
      runs.back().end = i + 1;
      ++runs.back().devicesOfType;
    }
  }
  CountDevicesOfEachType(runs, scratch.runsByType);

  // Every long display name goes into one buffer, so that the sort compares
  // names that lie together rather than in every device.
  std::vector<Entry>& entries = scratch.entries;
  entries.clear();
  std::string& names = scratch.names;
  names.clear();

  for (const Run& run : runs) {
    const std::string& type = all[run.begin]->m_integrationType;
    // Every device the manager holds names an installed integration; one
    // that does not keeps the display names it has.
    const CIntegration* integration = FindIntegration(type);
    const bool numbered = run.devicesOfType > 1;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      if (i + kAhead < all.size()) {
        Prefetch(&all[i + kAhead]->m_instanceName);
        Prefetch(&all[i + kAhead]->m_longDisplayName);
      }
      CIntegrationDevice* device = all[i];
      if (integration != nullptr) {
        const std::string_view suffix = InstanceSuffix(device->m_instanceName);
        if (numbered && suffix != "1") {
          device->m_shortDisplayName.AssignNumbered(integration->m_shortDisplayName, suffix);
          device->m_longDisplayName.AssignNumbered(integration->m_longDisplayName, suffix);
        } else {
          device->m_shortDisplayName = integration->m_shortDisplayName;
          device->m_longDisplayName = integration->m_longDisplayName;
        }
      }
      const std::string_view longName = device->m_longDisplayName.View();
      entries.push_back({names.size(), longName.size(), device});
      names += longName;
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
  support::StableRunSort(entries, less, scratch.mergeBuffer);

  // The list's nodes hold the new contents.
  RefillList(devices, nodes, node, entries);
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
