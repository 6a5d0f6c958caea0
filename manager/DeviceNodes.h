#pragma once

// The nodes of a device map that a load replaces, reused for the devices it
// registers (internal to the library).
//
// A load of thousands of devices would otherwise free one map node per old
// device and allocate one per new device; taking over the old nodes saves
// both, and the nodes' memory is warm. The devices the old nodes hold may
// still be in the host's hands, so they are retired, never destroyed: each
// as its node is taken, and those whose nodes are left over when the holder
// ends (however the load ends). No device is ever in two places or none.

#include <map>
#include <memory>
#include <string>
#include <vector>

template <typename Device>
class SpareDeviceNodes final {
 public:
  using DeviceMap = std::map<std::string, Device*>;
  using Retired = std::vector<std::unique_ptr<Device>>;

  // Takes every node of `devices`, which is left empty; retired devices go
  // to `retired`, which is given room for all of them at once.
  SpareDeviceNodes(DeviceMap& devices, Retired& retired) : retired_(retired) {
    spare_.swap(devices);
    retired_.reserve(retired_.size() + spare_.size());
  }
  ~SpareDeviceNodes() {
    for (auto& [key, device] : spare_) retired_.emplace_back(device);
  }
  SpareDeviceNodes(const SpareDeviceNodes&) = delete;
  SpareDeviceNodes& operator=(const SpareDeviceNodes&) = delete;

  // Puts `device` under `key` at the end of `devices`, whose last key is
  // below `key`, in a spare node when one is left.
  void PlaceLast(DeviceMap& devices, const std::string& key, Device* device) {
    if (spare_.empty()) {
      devices.emplace_hint(devices.end(), key, device);
      return;
    }
    auto node = spare_.extract(spare_.begin());
    retired_.emplace_back(node.mapped());
    node.key() = key;
    node.mapped() = device;
    devices.insert(devices.end(), std::move(node));
  }

 private:
  DeviceMap spare_;
  Retired& retired_;
};
