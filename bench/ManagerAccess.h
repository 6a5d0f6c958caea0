#pragma once

// The manager's private operations that the benchmarks need to set up large
// device maps quickly (AddDevice scans the whole map for every device it
// adds, which makes building 10,000 devices that way slow). Not part of any
// measured path.

#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"

class CIntegrationManagerTestAccess {
 public:
  static void Store(CIntegrationManager* manager, CIntegrationDevice* device) {
    manager->StoreDevice(device->GetInstanceName(), device);
  }
  static void DestroyDevices(CIntegrationManager* manager) { manager->DestroyDevices(); }
  static std::size_t DeviceCount(CIntegrationManager* manager) {
    return manager->m_maps.devices.size();
  }
  // Destroys what loads and removals retired (Load retires the devices it
  // replaces, since the host may still hold them).
  static void DestroyRetiredDevices(CIntegrationManager* manager) {
    manager->m_maps.retiredDevices.clear();
  }
  static std::size_t IntegrationCount(CIntegrationManager* manager) {
    return manager->m_maps.integrations.size();
  }
};
