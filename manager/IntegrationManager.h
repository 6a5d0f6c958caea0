#pragma once

// CIntegrationManager: the one process-wide registry of the library. It holds
// every integration proxy (keyed by integration type) and every configured
// device (keyed by instance name), owns them, discovers the installed
// components, keeps the device configuration file, audits setup changes and
// hands the host ordered lists and the toolbar image list.
//
// The host obtains it through GetSingleton and never deletes it. Every
// pointer the manager hands out stays owned by the manager: a proxy stays
// valid until Delete() or the manager's destruction; a device until Delete(),
// Cancel(), the destruction, or (for a device of an assembly-change-capable
// integration) the next GetAssemblyChangeDeviceList(). Objects that a map no
// longer refers to (displaced by a store under the same key, or taken out by
// RemoveDevice) are kept alive until Delete() or the destruction, because the
// host may still hold their pointers.
//
// All calls come from one thread, the host's user-interface thread.

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/AssemblyChangeDevice.h"
#include "devices/IntegrationDevice.h"
#include "integration/Integration.h"
#include "platform/Export.h"
#include "platform/gdi/BitmapHandle.h"

namespace platform::file {
class PendingReplacement;
}

class INTEGRATIONS_API CIntegrationManager {
 public:
  // The manager. The first call builds it: discovery, then the configuration
  // load. Calls made while it is being built (from a proxy's construction)
  // return the manager under construction. When building throws, the
  // exception reaches the caller and the next call builds again.
  static CIntegrationManager* GetSingleton();

  // Destroys every device, then every proxy (and every retired object); the
  // manager stays usable and empty. Earlier pointers become invalid.
  void Delete();

  // Creates a device of `integration`, names it base name + "_" + (highest
  // index + 1) and stores it. The new instance name is written to
  // `instanceName`.
  void AddDevice(CIntegration* integration, std::string& instanceName);
  // Takes the device out of the device map; the object stays alive (retired)
  // until Delete() or the destruction.
  void RemoveDevice(const std::string& instanceName);

  // Exact, case-sensitive lookups; null when absent.
  CIntegration* FindIntegration(const std::string& integrationType);
  CIntegrationDevice* FindIntegrationDevice(const std::string& instanceName);
  CIntegration* FindIntegrationByBaseName(const std::string& baseName);

  // The host executable's directory followed by "../Integrations" (not
  // normalised); "../Integrations" when the executable path is unknown.
  static std::string GetIntegrationDirectory();
  // GetIntegrationDirectory() + "/IntegrationGUIDS.xml".
  static std::string GetIntegrationGuidFileName();

  // Runs the updater, reads the component catalogue and registers one proxy
  // per usable entry. Adds to the integration map.
  void Discover();
  // Reads the configuration file into the device map. Always true. A failing
  // text scanner call raises platform::com::ComError. Only a regular file of
  // at most kMaxConfigurationBytes is read; anything else reads as no file.
  bool Load();
  // Audits every device's setup change, then replaces the configuration file.
  // True when the file now holds the configuration. False, with a message
  // box that says why, when it was not replaced: the file cannot be written,
  // is not a regular file, is locked by another process, or was changed
  // since this manager read or wrote it at that path (a file at a path it
  // never read or wrote, as after the host executable moved, is replaced).
  //
  // Before the file is replaced, its previous version is kept in the
  // configuration history beside it (GetFilePath() + ".history"), by a hard
  // link where the file system allows, else by a copy with the file's mode.
  // The history holds the newest versions up to the number that the
  // environment variable INTEGRATIONS_CONFIGURATION_HISTORY gives (default
  // 50; 0 keeps none) and, older versions beyond the newest, up to the bytes
  // that INTEGRATIONS_CONFIGURATION_HISTORY_BYTES gives (default 256 MiB).
  // When the version cannot be kept (a full disk), the save goes on and a
  // message box says so, unless the last load dropped devices: their only
  // other copy is the file itself, and the save is then refused.
  bool Save();
  // The advisory lock file that serialises the configuration's
  // read-modify-write between processes (platform::file::FileLock): Save
  // holds it while it compares and replaces the file; a host holds it from
  // before the manager's first load until its last save.
  static std::string GetConfigurationLockPath();
  static constexpr std::size_t kMaxConfigurationBytes = std::size_t{512} << 20;
  // Destroys the devices and loads the file again.
  void Cancel();

  // A device entry that the last Load read from the file and did not
  // register, or registered and then let a later entry of the same instance
  // name displace (`shadowed`): its instance name and integration type as
  // far as they could be read (either may be empty), the entry's text as the
  // load read it (the Device element with the file's lines joined; empty
  // when the element is not closed), and the message that told why.
  struct DroppedDevice {
    std::string instanceName;
    std::string integrationType;
    std::string entry;
    std::string reason;
    bool shadowed = false;
  };
  // The entries the last Load dropped, in the order the load told of them
  // (a shadowed entry when the entry that displaces it is read); empty after
  // a load that dropped none. A later Save does not write them.
  const std::vector<DroppedDevice>& GetDroppedDevices() const { return m_droppedDevices; }

  // Host lists: each empties the list first; the objects stay owned here.
  void GetIntegrationList(std::list<CIntegration*>& integrations);
  void GetDeviceList(std::list<CIntegrationDevice*>& devices);
  void GetDeviceList(const std::string& integrationType, std::list<CIntegrationDevice*>& devices);
  void GetAssemblyChangeDeviceList(std::list<CAssemblyChangeDevice*>& devices);
  // Rebuilds `imageList` with the large bitmap of every listed device.
  void GetToolbarImageList(platform::gdi::ImageList& imageList);

  CIntegrationManager(const CIntegrationManager&) = delete;
  CIntegrationManager& operator=(const CIntegrationManager&) = delete;

 private:
  friend struct CIntegrationManagerSingleton;
  friend class CIntegrationManagerTestAccess;

  CIntegrationManager();
  virtual ~CIntegrationManager();

  std::string GetFilePath();

  void Audit(const std::string& integrationType, const std::string& instanceName,
             const std::string& previousSetupInfo, const std::string& newSetupInfo);
  // Audit with the enhanced-security switch already asked (a save asks it
  // once for all its devices).
  void AuditSetup(bool enhancedSecurityOn, const std::string& integrationType,
                  const std::string& instanceName, const std::string& previousSetupInfo,
                  const std::string& newSetupInfo);
  int ParameterList(const std::string& setup, CStringArray& names);
  std::string ParameterValue(const std::string& setup, const std::string& name, int index);
  int AttributeList(const std::string& setup, const std::string& name, int index,
                    CStringArray& names);
  std::string AttributeValue(const std::string& setup, const std::string& name, int index,
                             const std::string& attribute);

  // Stores under `key`; a displaced object is retired, not destroyed.
  void StoreIntegration(const std::string& key, CIntegration* integration);
  void StoreDevice(const std::string& key, CIntegrationDevice* device);
  // Destroys every device in the device map and empties it.
  void DestroyDevices();

  // The two maps own what they point to. std::map gives a deterministic
  // enumeration order (by key), which orders the configuration file.
  struct Maps {
    std::map<std::string, CIntegration*> integrations;
    std::map<std::string, CIntegrationDevice*> devices;
    std::vector<std::unique_ptr<CIntegration>> retiredIntegrations;
    std::vector<std::unique_ptr<CIntegrationDevice>> retiredDevices;
    // Destroys devices first, then proxies, then what was retired.
    void DestroyAll();
    ~Maps() { DestroyAll(); }
  };
  Maps m_maps;
  // For each device name, how many stored devices of that name carry each
  // positive instance-name suffix number ("_N"), so that AddDevice finds the
  // highest without a walk of every device. Kept by StoreDevice and
  // RemoveDevice; whatever else changes the device map marks it stale, and
  // AddDevice then rebuilds it from the map in one walk.
  struct SuffixIndex {
    bool valid = false;
    std::map<std::string, std::map<long long, int>> numbers;
  };
  SuffixIndex m_suffixes;
  void IndexSuffix(const std::string& key, const CIntegrationDevice& device, int delta);
  void ForgetSuffixes();
  std::vector<DroppedDevice> m_droppedDevices;

  // The configuration file as the last Load read it or the last Save wrote
  // it (its size and a hash of its bytes), so that Save can tell a file that
  // another program changed since.
  struct FileState {
    enum class Kind { kMissing, kRead, kUnreadable } kind = Kind::kMissing;
    std::size_t size = 0;
    std::size_t hash = 0;
    bool operator==(const FileState&) const = default;
  };
  FileState m_file;
  // What this manager last read or wrote at each path the file had. Save
  // compares only with what it read or wrote at the same path: the path
  // follows the host executable's, and a file at a path this manager never
  // read or wrote (the executable moved since the load) is written as at a
  // first save, whatever it holds, after it has been kept in the history.
  std::map<std::string, FileState> m_fileStates;
  // The room the last Load read the file into, kept for the next (up to
  // kKeptLoadTextBytes).
  std::string m_loadText;
  static constexpr std::size_t kKeptLoadTextBytes = 16u << 20;
  // Keeps the file's current version in the history and replaces it with
  // `text`, which `replacement` holds already, holding the configuration
  // lock. False with the reason. A version that could not be kept while the
  // file was replaced all the same is told in `*historyWarning`.
  bool ReplaceFile(const std::string& path, const std::string& text,
                   platform::file::PendingReplacement& replacement, std::string* reason,
                   std::string* historyWarning);
};
