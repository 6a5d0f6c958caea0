#include "platform/com/Registry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/com/RegistryCache.h"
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

// Changes to the registry directory are noticed in two ways.
//
// A watch: one inotify instance per process, and one thread that blocks
// reading its events and marks the cache stale on each of them. The kernel
// queues an event for every change to the watched directory (a record
// created, replaced, edited in place, removed; the directory itself removed
// or moved) before the changing call returns, so no change is ever missed,
// and a look-up that finds the cache unmarked needs no system call at all.
// Changes made by this process also invalidate the cache directly.
//
// The directory's modification time, as a fallback wherever the watch is not
// available (no such directory yet, no inotify, a forked child) and for
// every look-up that finds nothing, so that a class that another process
// registered a moment ago is found even before the watching thread has run.
struct Watcher {
  int fd = -1;                     // the inotify instance; -1 when none
  bool unavailable = false;        // inotify or the thread cannot be had
  std::atomic<bool> changed{true}; // set by the thread, cleared before a re-read
  std::atomic<bool> broken{false}; // the thread stopped reading
};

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
  timespec mtime{};
  // The directory was under watch when it was last read, under this watch
  // descriptor; only then does an unmarked cache count as current.
  bool watched = false;
  int watchDescriptor = -1;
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

// Both live for the whole process and are never destroyed, so that the
// watching thread never meets a destroyed object at exit.
Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

long long ToNs(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool ParseRecord(const std::string& text, ClassRegistration* out) {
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
  *out = std::move(r);
  return true;
}

void WatchLoop(int fd) {
  Watcher& watcher = TheWatcher();
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      watcher.changed.store(true, std::memory_order_release);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The instance is gone or failing: look-ups go back to the directory's
    // modification time.
    watcher.broken.store(true, std::memory_order_release);
    watcher.changed.store(true, std::memory_order_release);
    return;
  }
}

// After a fork the child has no watching thread, and its inotify descriptor
// shares the parent's queue: the child drops its copy and watches anew, if at
// all. The cache mutex is held across the fork, so the child's copy of the
// cache is consistent.
void PrepareFork() { TheCache().mutex.lock(); }
void ParentAfterFork() { TheCache().mutex.unlock(); }
void ChildAfterFork() {
  Watcher& watcher = TheWatcher();
  if (watcher.fd >= 0) ::close(watcher.fd);
  watcher.fd = -1;
  watcher.unavailable = false;
  watcher.broken.store(false);
  watcher.changed.store(true);
  Cache& cache = TheCache();
  cache.watched = false;
  cache.watchDescriptor = -1;
  cache.mutex.unlock();
}

// Creates the inotify instance and its thread on first use. False when either
// cannot be had; then it is not tried again. Caller holds the cache mutex.
bool EnsureWatcher() {
  Watcher& watcher = TheWatcher();
  if (watcher.fd >= 0) return !watcher.broken.load(std::memory_order_acquire);
  if (watcher.unavailable) return false;
  static const bool forkHandlers =
      ::pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork) == 0;
  const int fd = forkHandlers ? ::inotify_init1(IN_CLOEXEC) : -1;
  if (fd < 0) {
    watcher.unavailable = true;
    return false;
  }
  // The thread takes no signals: they belong to the host's threads.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(WatchLoop, fd).detach();
  } catch (...) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    ::close(fd);
    watcher.unavailable = true;
    return false;
  }
  watcher.fd = fd;
  return true;
}

// Puts `directory` under watch instead of whatever was watched before. True
// when the watch is active. A relative name is not watched: it names another
// directory once the process changes its working directory, which a watch
// of the first one would not tell. Caller holds the cache mutex.
bool Watch(Cache& cache, const std::string& directory) {
  Watcher& watcher = TheWatcher();
  const int previous = cache.watchDescriptor;
  cache.watchDescriptor = -1;
  if (directory.empty() || directory.front() != '/' || !EnsureWatcher()) {
    if (previous >= 0 && watcher.fd >= 0) ::inotify_rm_watch(watcher.fd, previous);
    return false;
  }
  const int wd = ::inotify_add_watch(
      watcher.fd, directory.c_str(),
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (previous >= 0 && previous != wd) ::inotify_rm_watch(watcher.fd, previous);
  if (wd < 0) return false;
  cache.watchDescriptor = wd;
  return true;
}

// Reads the registry directory into the cache. The watch is set up before the
// directory is read and the mark cleared in between, so a change made while
// it is read marks the cache again. Caller holds the cache mutex.
void Reread(Cache& cache, const std::string& directory) {
  struct stat st;
  const bool exists = ::stat(directory.c_str(), &st) == 0;
  cache.watched = exists && Watch(cache, directory);
  if (cache.watched) TheWatcher().changed.store(false, std::memory_order_seq_cst);
  cache.byProgId.clear();
  cache.byClsid.clear();
  ++cache.generation;
  cache.directory = directory;
  cache.mtime = exists ? st.st_mtim : timespec{};
  cache.valid = true;
  if (!exists) return;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    std::string text;
    ClassRegistration r;
    if (!file::ReadBytes(path::Join(directory, name), &text) || !ParseRecord(text, &r)) continue;
    if (!r.progId.empty()) cache.byProgId[r.progId] = r;
    cache.byClsid[r.clsid] = Record{r, nullptr};
  }
  ::closedir(dir);
}

// True when the cache holds what the directory's modification time says is
// its current content: the same directory, the same time, and that time old
// enough not to hide a change in the same tick.
bool MtimeSaysCurrent(const Cache& cache, const std::string& directory) {
  if (!cache.valid || cache.directory != directory) return false;
  struct stat st;
  const bool exists = ::stat(directory.c_str(), &st) == 0;
  const timespec mtime = exists ? st.st_mtim : timespec{};
  if (ToNs(cache.mtime) != ToNs(mtime)) return false;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ToNs(now) - ToNs(mtime) > kRacyWindowNs;
}

constexpr char kDirectoryVariable[] = "INTEGRATIONS_COM_REGISTRY";
constexpr std::size_t kDirectoryVariableLength = sizeof kDirectoryVariable - 1;

// Where the environment held the registry directory's variable when the
// cache was last found current: the environment array, the index and the
// entry itself. setenv and putenv replace an entry's pointer, unsetenv moves
// the entries behind the one it removes and a new array moves them all, so
// while the array, the index and the pointer are the same and the entry's
// text still names the cached directory, the variable names that directory.
// That check needs no scan of the environment.
struct EnvironmentMark {
  char** environment = nullptr;
  std::size_t index = 0;
  const char* entry = nullptr;
};

EnvironmentMark FindDirectoryVariable() {
  EnvironmentMark mark;
  mark.environment = environ;
  if (environ == nullptr) return mark;
  for (std::size_t i = 0; environ[i] != nullptr; ++i) {
    if (std::strncmp(environ[i], kDirectoryVariable, kDirectoryVariableLength) == 0 &&
        environ[i][kDirectoryVariableLength] == '=') {
      mark.index = i;
      mark.entry = environ[i];
      break;
    }
  }
  return mark;
}

bool MarkStillNames(const EnvironmentMark& mark, const std::string& directory) {
  return mark.entry != nullptr && environ == mark.environment && environ[mark.index] == mark.entry &&
         std::strcmp(mark.entry + kDirectoryVariableLength + 1, directory.c_str()) == 0;
}

EnvironmentMark& TheEnvironmentMark() {
  static EnvironmentMark mark;
  return mark;
}

// True when the registry directory named now is the cached one. When the
// variable names it, the usual look-up neither scans the environment nor
// allocates. Caller holds the cache mutex.
bool IsCachedDirectory(const Cache& cache) {
  EnvironmentMark& mark = TheEnvironmentMark();
  if (MarkStillNames(mark, cache.directory)) return true;
  const char* configured = std::getenv(kDirectoryVariable);
  const bool same = configured != nullptr && *configured != '\0'
                        ? cache.directory == configured
                        : cache.directory == RegistryDirectory();
  mark = same ? FindDirectoryVariable() : EnvironmentMark{};
  return same;
}

// Makes the cache current. Caller holds the cache mutex.
void Refresh(Cache& cache) {
  if (cache.valid && cache.watched && !TheWatcher().changed.load(std::memory_order_acquire) &&
      IsCachedDirectory(cache)) {
    return;
  }
  const std::string directory = RegistryDirectory();
  if (!cache.watched && MtimeSaysCurrent(cache, directory)) return;
  Reread(cache, directory);
}

// Called when a look-up found nothing in a cache that the watch called
// current: re-reads the directory when its modification time says it
// changed. True when it was re-read.
bool RecheckMiss(Cache& cache) {
  if (!cache.watched) return false;  // Refresh has just checked the time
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

std::string RegistryDirectory() {
  const char* configured = std::getenv(kDirectoryVariable);
  if (configured != nullptr && *configured != '\0') return configured;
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
    ::unlink(RecordPath(existing.clsid).c_str());
  }
  std::string text = "ProgID=" + registration.progId + "\nCLSID=" + FormatGuid(registration.clsid) +
                     "\nModule=" + registration.modulePath + "\n";
  const bool written = file::ReplaceAtomically(RecordPath(registration.clsid), text);
  Invalidate();
  return written ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterClassRecord(const CLSID& clsid) {
  const std::string record = RecordPath(clsid);
  const int rc = ::unlink(record.c_str());
  Invalidate();
  return (rc == 0 || !file::Exists(record)) ? S_OK : REGDB_E_WRITEREGDB;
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

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace platform::com
