#include "platform/com/Registry.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/com/RegistryCache.h"
#include "platform/com/RegistryTrust.h"
#include "platform/com/RegistryWatch.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace platform::com {
namespace {

constexpr std::string_view kSuffix = ".class";

// A directory whose modification time is this close to now may still change
// within the same timestamp tick, so its cached contents are not trusted by
// the modification-time check.
constexpr long long kRacyWindowNs = 100'000'000;

// Hashes for the cache's maps: look-ups by program identifier take a
// string_view without making a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct GuidHash {
  std::size_t operator()(const GUID& guid) const {
    std::uint64_t tail = 0;
    std::memcpy(&tail, guid.Data4, sizeof tail);
    const std::uint64_t head = (std::uint64_t{guid.Data1} << 32) ^
                               (std::uint64_t{guid.Data2} << 16) ^ guid.Data3;
    return std::hash<std::uint64_t>{}(head ^ (tail * 0x9E3779B97F4A7C15ull));
  }
};

// Orders class identifiers as their braced text form orders them.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
  }
};

// Changes to the registry directory are noticed in two ways: by a watch of
// the directory (RegistryWatch.h), under which a look-up that finds the cache
// unmarked needs no system call at all, and by the directory's modification
// time, wherever the watch is not available and for every look-up that finds
// nothing, so that a class that another process registered a moment ago is
// found even before the watch has reported it. Changes made by this process
// also invalidate the cache directly.

// A record as the cache keeps it: the registration and, once a creation has
// asked for it, its module's class object entry point.
struct Record {
  ClassRegistration registration;
  DllGetClassObjectFunction entry = nullptr;
};

struct Cache {
  std::mutex mutex;
  bool valid = false;
  // Counts the re-reads and invalidations, so that an entry point found with
  // the mutex released is only remembered in the records it was found for.
  std::uint64_t generation = 0;
  std::string directory;
  std::int64_t mtime = 0;
  std::unordered_map<std::string, ClassRegistration, TextHash, std::equal_to<>> byProgId;
  std::unordered_map<CLSID, Record, GuidHash> byClsid;
  // The last answers of FindClsid and FindClassEntry, valid for the
  // generation they were found in: a reply parser asks the same two
  // questions for every reply.
  std::uint64_t lastGeneration = 0;
  std::string lastProgId;
  CLSID lastProgIdClsid{};
  bool lastProgIdValid = false;
  CLSID lastEntryClsid{};
  DllGetClassObjectFunction lastEntry = nullptr;
};

// Lives for the whole process and is never destroyed, so that nothing that
// runs at exit (a fork handler, a module's destructor asking the registry)
// meets a destroyed object.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A record is a few short lines; a larger file is no record. Only a regular
// file is read, without blocking, so a FIFO or a link to an endless device
// is passed over.
constexpr std::size_t kMaximumRecordBytes = 64 * 1024;

bool ReadRecordFile(const std::string& recordPath, std::string* text) {
  return file::ReadRegularFile(recordPath, kMaximumRecordBytes, text) == file::ReadStatus::kRead;
}

// `relative` (a module path of a record, not absolute) taken from the
// registry directory, its "." and ".." parts resolved by name: a record
// written as "../Integrations/Hotel.so" names the module of whichever tree
// the registry directory now sits in.
std::string ResolveRelative(const std::string& directory, std::string_view relative) {
  std::string base = directory;
  while (base.size() > 1 && base.back() == path::kSeparator) base.pop_back();
  std::string rest;
  while (!relative.empty()) {
    const std::size_t cut = relative.find(path::kSeparator);
    const std::string_view part = relative.substr(0, cut);
    relative = cut == std::string_view::npos ? std::string_view() : relative.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && rest.empty()) {
      const std::size_t last = base.find_last_of(path::kSeparator);
      if (last != std::string::npos) base.erase(last == 0 ? 1 : last);
      continue;
    }
    if (part == "..") {
      const std::size_t last = rest.find_last_of(path::kSeparator);
      rest.erase(last == std::string::npos ? 0 : last);
      continue;
    }
    if (!rest.empty()) rest += path::kSeparator;
    rest.append(part);
  }
  return path::Join(base, rest);
}

// The module path to record for `modulePath`: relative to the registry
// directory ("../Integrations/Hotel.so") when the module lies in the tree
// that holds the directory (its parent), so that a copied or moved tree
// runs its own modules; otherwise as given.
std::string RecordedModulePath(const std::string& modulePath, const std::string& directory) {
  if (modulePath.empty() || modulePath.front() != path::kSeparator) return modulePath;
  std::string tree = path::CanonicalPath(directory);
  const std::size_t last = tree.find_last_of(path::kSeparator);
  if (last == std::string::npos || last == 0) return modulePath;
  tree.erase(last);
  const std::string module = path::CanonicalPath(modulePath);
  if (module.size() <= tree.size() + 1 || !module.starts_with(tree) ||
      module[tree.size()] != path::kSeparator) {
    return modulePath;
  }
  return ".." + module.substr(tree.size());
}

// Reads a record. A module path that is not absolute is taken from the
// registry directory, so that no search path or working directory decides
// which file is loaded.
bool ParseRecord(const std::string& text, const std::string& directory, ClassRegistration* out) {
  ClassRegistration r;
  bool haveClsid = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = line.substr(0, eq);
      const std::string_view value = line.substr(eq + 1);
      if (key == "ProgID") r.progId = std::string(value);
      if (key == "Module") r.modulePath = std::string(value);
      if (key == "CLSID") haveClsid = ParseGuid(value, &r.clsid);
    }
    start = end + 1;
  }
  if (!haveClsid || r.modulePath.empty()) return false;
  if (r.modulePath.front() != path::kSeparator) r.modulePath = ResolveRelative(directory, r.modulePath);
  *out = std::move(r);
  return true;
}

// Reads the records of a trusted registry directory into the cache; a
// directory or record that others could write is refused and reported.
void ReadRecords(Cache& cache, const std::string& directory) {
  if (const std::string why = registry_trust::DistrustOf(directory, true); !why.empty()) {
    registry_trust::Report(directory, why);
    return;
  }
  std::vector<std::string> names;
  if (!file::ListDirectory(directory, &names)) return;
  for (const std::string& name : names) {
    if (name.size() <= kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    const std::string recordPath = path::Join(directory, name);
    if (const std::string why = registry_trust::DistrustOf(recordPath, false); !why.empty()) {
      registry_trust::Report(recordPath, why);
      continue;
    }
    std::string text;
    ClassRegistration r;
    if (!ReadRecordFile(recordPath, &text) || !ParseRecord(text, directory, &r)) continue;
    if (!r.progId.empty()) cache.byProgId[r.progId] = r;
    cache.byClsid[r.clsid] = Record{r, nullptr};
  }
}

// Reads the registry directory into the cache. The watch is set up before the
// directory is read and the mark cleared in between, so a change made while
// it is read marks the cache again. Caller holds the cache mutex.
void Reread(Cache& cache, const std::string& directory) {
  const file::FileStamp stamp = file::StampOf(directory);
  if (stamp.exists) {
    registry_watch::Follow(directory);
  } else {
    registry_watch::Forget();
  }
  cache.byProgId.clear();
  cache.byClsid.clear();
  ++cache.generation;
  cache.directory = directory;
  cache.mtime = stamp.modified;
  // Valid only once the whole directory has been read: a read cut short by
  // an exception leaves the cache to be read again.
  cache.valid = false;
  if (stamp.exists) ReadRecords(cache, directory);
  cache.valid = true;
}

// True when the cache holds what the directory's modification time says is
// its current content: the same directory, the same time, and that time old
// enough not to hide a change in the same tick.
bool MtimeSaysCurrent(const Cache& cache, const std::string& directory) {
  if (!cache.valid || cache.directory != directory) return false;
  const std::int64_t mtime = file::StampOf(directory).modified;
  if (cache.mtime != mtime) return false;
  return NowNs() - mtime > kRacyWindowNs;
}

constexpr char kDirectoryVariable[] = "INTEGRATIONS_COM_REGISTRY";

// True when the registry directory named now is the cached one. When the
// variable names it, the usual look-up neither scans the environment nor
// allocates. Caller holds the cache mutex.
bool IsCachedDirectory(const Cache& cache) {
  if (registry_watch::VariableStillNames(kDirectoryVariable, cache.directory)) return true;
  const std::optional<std::string> configured = environment::Find(kDirectoryVariable);
  const bool same = configured && !configured->empty() ? cache.directory == *configured
                                                        : cache.directory == RegistryDirectory();
  registry_watch::RememberVariable(kDirectoryVariable, same);
  return same;
}

// Makes the cache current. Caller holds the cache mutex.
void Refresh(Cache& cache) {
  if (cache.valid && registry_watch::Unchanged() && IsCachedDirectory(cache)) return;
  const std::string directory = RegistryDirectory();
  if (!registry_watch::Active() && MtimeSaysCurrent(cache, directory)) return;
  Reread(cache, directory);
}

// Called when a look-up found nothing in a cache that the watch called
// current: re-reads the directory when its modification time says it
// changed. True when it was re-read.
bool RecheckMiss(Cache& cache) {
  if (!registry_watch::Active()) return false;  // Refresh has just checked the time
  const std::string directory = RegistryDirectory();
  if (MtimeSaysCurrent(cache, directory)) return false;
  Reread(cache, directory);
  return true;
}

void Invalidate() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.valid = false;
  ++cache.generation;
}

std::string RecordPath(const CLSID& clsid) {
  return path::Join(RegistryDirectory(), FormatGuid(clsid) + std::string(kSuffix));
}

// Finds `key` in one of the cache's maps, re-checking a miss. Null when
// absent. Caller holds the cache mutex and has made the cache current; the
// pointer is valid until the mutex is released.
template <typename Map, typename Key>
typename Map::mapped_type* Lookup(Cache& cache, Map Cache::*map, const Key& key) {
  auto it = (cache.*map).find(key);
  if (it == (cache.*map).end()) {
    if (!RecheckMiss(cache)) return nullptr;
    it = (cache.*map).find(key);
    if (it == (cache.*map).end()) return nullptr;
  }
  return &it->second;
}

}  // namespace

std::mutex& registry_watch::CacheMutex() { return TheCache().mutex; }

std::string RegistryDirectory() {
  if (std::optional<std::string> configured = environment::Find(kDirectoryVariable);
      configured && !configured->empty()) {
    return std::move(*configured);
  }
  return path::CutAfterLastSeparator(path::HostExecutablePath()) + "../Registry";
}

HRESULT RegisterClassRecord(const ClassRegistration& registration) {
  if (registration.modulePath.empty()) return E_INVALIDARG;
  const std::string directory = RegistryDirectory();
  if (!file::CreateDirectories(directory)) return REGDB_E_WRITEREGDB;
  // A program identifier names one class: drop another class's claim to it.
  ClassRegistration existing;
  if (!registration.progId.empty() && FindClassByProgId(registration.progId, &existing) &&
      !(existing.clsid == registration.clsid)) {
    file::RemoveFile(RecordPath(existing.clsid));
  }
  std::string text = "ProgID=" + registration.progId + "\nCLSID=" + FormatGuid(registration.clsid) +
                     "\nModule=" + RecordedModulePath(registration.modulePath, directory) + "\n";
  const bool written = file::ReplaceAtomically(RecordPath(registration.clsid), text);
  Invalidate();
  return written ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterClassRecord(const CLSID& clsid) {
  const bool removed = file::RemoveFile(RecordPath(clsid));
  Invalidate();
  return removed ? S_OK : REGDB_E_WRITEREGDB;
}

bool FindClassByProgId(std::string_view progId, ClassRegistration* out) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  Refresh(cache);
  const ClassRegistration* found = Lookup(cache, &Cache::byProgId, progId);
  if (found == nullptr) return false;
  if (out) *out = *found;
  return true;
}

bool FindClass(const CLSID& clsid, ClassRegistration* out) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  Refresh(cache);
  const Record* found = Lookup(cache, &Cache::byClsid, clsid);
  if (found == nullptr) return false;
  if (out) *out = found->registration;
  return true;
}

namespace registry_cache {

// Drops the remembered answers when the cache was read again since.
void CheckLastAnswers(Cache& cache) {
  if (cache.lastGeneration == cache.generation) return;
  cache.lastGeneration = cache.generation;
  cache.lastProgIdValid = false;
  cache.lastEntry = nullptr;
}

bool FindClsid(std::string_view progId, CLSID* clsid) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  Refresh(cache);
  CheckLastAnswers(cache);
  if (cache.lastProgIdValid && cache.lastProgId == progId) {
    *clsid = cache.lastProgIdClsid;
    return true;
  }
  const ClassRegistration* found = Lookup(cache, &Cache::byProgId, progId);
  if (found == nullptr) return false;
  *clsid = found->clsid;
  CheckLastAnswers(cache);  // a miss may have read the directory again
  cache.lastProgId.assign(progId);
  cache.lastProgIdClsid = found->clsid;
  cache.lastProgIdValid = true;
  return true;
}

HRESULT FindClassEntry(const CLSID& clsid, DllGetClassObjectFunction* entry) {
  Cache& cache = TheCache();
  std::string modulePath;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    Refresh(cache);
    CheckLastAnswers(cache);
    if (cache.lastEntry != nullptr && cache.lastEntryClsid == clsid) {
      *entry = cache.lastEntry;
      return S_OK;
    }
    const Record* found = Lookup(cache, &Cache::byClsid, clsid);
    if (found == nullptr) return REGDB_E_CLASSNOTREG;
    if (found->entry != nullptr) {
      CheckLastAnswers(cache);
      cache.lastEntryClsid = clsid;
      cache.lastEntry = found->entry;
      *entry = found->entry;
      return S_OK;
    }
    modulePath = found->registration.modulePath;
    generation = cache.generation;
  }
  // Loading runs the module's initialisers, which may use the registry
  // themselves, so the mutex is not held meanwhile.
  const HRESULT loaded = LoadClassObjectEntry(modulePath, entry);
  if (FAILED(loaded)) return loaded;
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.generation == generation) {
    const auto it = cache.byClsid.find(clsid);
    if (it != cache.byClsid.end() && it->second.registration.modulePath == modulePath) {
      it->second.entry = *entry;
    }
  }
  return S_OK;
}

}  // namespace registry_cache

std::vector<ClassRegistration> ListClasses() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  Refresh(cache);
  // Every record with a program identifier, ordered by it, then those
  // without one, ordered by class identifier.
  std::vector<ClassRegistration> result;
  for (const auto& [key, value] : cache.byProgId) result.push_back(value);
  std::sort(result.begin(), result.end(),
            [](const ClassRegistration& a, const ClassRegistration& b) { return a.progId < b.progId; });
  std::vector<ClassRegistration> anonymous;
  for (const auto& [key, value] : cache.byClsid) {
    if (value.registration.progId.empty()) anonymous.push_back(value.registration);
  }
  std::sort(anonymous.begin(), anonymous.end(),
            [](const ClassRegistration& a, const ClassRegistration& b) {
              return GuidLess{}(a.clsid, b.clsid);
            });
  result.insert(result.end(), anonymous.begin(), anonymous.end());
  return result;
}

}  // namespace platform::com
