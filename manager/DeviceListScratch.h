#pragma once

// The device list's working storage and the lease that lends it (internal to
// the library).

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CIntegrationDevice;

// The device list's working storage. It is kept from one call to the next
// (its capacity only), so that listing a configuration again, as a host does
// on every refresh, allocates nothing of its own once it has grown: no
// scratch array, and so no large request that makes the allocator
// consolidate what the host freed before.
struct DeviceListScratch {
  // A run of devices of one type in map order, and how many devices of the
  // type the map holds in all.
  struct Run {
    std::size_t begin;
    std::size_t end;
    std::string_view type;
    std::size_t devicesOfType;
  };
  // A device and its long display name, at `offset` in `names`.
  struct Entry {
    std::size_t offset;
    std::size_t length;
    CIntegrationDevice* device;
  };
  std::vector<CIntegrationDevice*> devices;
  std::vector<std::list<CIntegrationDevice*>::iterator> nodes;
  std::vector<Run> runs;
  std::vector<std::size_t> runsByType;
  std::vector<Entry> entries;
  std::vector<Entry> mergeBuffer;
  std::string names;
};

// The kept storage for the caller that finds it free; the library is called
// on the host's one thread, and a caller on another thread while that one is
// listing gets storage of its own.
class ScratchLease final {
 public:
  ScratchLease() : lock_(Mutex(), std::try_to_lock) {}
  DeviceListScratch& Get() { return lock_.owns_lock() ? Kept() : own_; }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static DeviceListScratch& Kept() {
    static DeviceListScratch scratch;
    return scratch;
  }
  std::unique_lock<std::mutex> lock_;
  DeviceListScratch own_;
};

// Fills `list` with the devices of `entries` in their order, its nodes
// `nodes` (in list order, the first of them from its beginning) reused for
// them: those beyond the entries' count go, and nodes are appended when more
// are needed. `firstUnused` is the list position after the last of `nodes`.
template <typename Entry>
void RefillList(std::list<CIntegrationDevice*>& list,
                const std::vector<std::list<CIntegrationDevice*>::iterator>& nodes,
                std::list<CIntegrationDevice*>::iterator firstUnused,
                const std::vector<Entry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i < nodes.size()) {
      *nodes[i] = entries[i].device;
    } else {
      list.push_back(entries[i].device);
    }
  }
  list.erase(firstUnused, list.end());
}
