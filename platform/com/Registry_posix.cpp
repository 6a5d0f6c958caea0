#include "platform/com/Registry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace platform::com {
namespace {

constexpr std::string_view kSuffix = ".class";

// A directory whose modification time is this close to now may still change
// within the same timestamp tick, so its cached contents are not trusted.
constexpr long long kRacyWindowNs = 100'000'000;

struct Cache {
  std::mutex mutex;
  bool valid = false;
  std::string directory;
  timespec mtime{};
  std::map<std::string, ClassRegistration, std::less<>> byProgId;
  std::map<std::string, ClassRegistration, std::less<>> byClsid;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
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

// Re-reads the registry directory when it is not the cached one or changed.
// Caller holds the cache mutex.
void Refresh(Cache& cache) {
  const std::string directory = RegistryDirectory();
  struct stat st;
  const bool exists = ::stat(directory.c_str(), &st) == 0;
  timespec mtime = exists ? st.st_mtim : timespec{};
  if (cache.valid && cache.directory == directory && ToNs(cache.mtime) == ToNs(mtime)) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (ToNs(now) - ToNs(mtime) > kRacyWindowNs) return;
  }
  cache.byProgId.clear();
  cache.byClsid.clear();
  cache.directory = directory;
  cache.mtime = mtime;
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
    cache.byClsid[FormatGuid(r.clsid)] = r;
  }
  ::closedir(dir);
}

void Invalidate() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.valid = false;
}

std::string RecordPath(const CLSID& clsid) {
  return path::Join(RegistryDirectory(), FormatGuid(clsid) + std::string(kSuffix));
}

}  // namespace

std::string RegistryDirectory() {
  const char* configured = std::getenv("INTEGRATIONS_COM_REGISTRY");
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
  const auto it = cache.byProgId.find(progId);
  if (it == cache.byProgId.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool FindClass(const CLSID& clsid, ClassRegistration* out) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  Refresh(cache);
  const auto it = cache.byClsid.find(FormatGuid(clsid));
  if (it == cache.byClsid.end()) return false;
  if (out) *out = it->second;
  return true;
}

std::vector<ClassRegistration> ListClasses() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  Refresh(cache);
  std::vector<ClassRegistration> result;
  for (const auto& [key, value] : cache.byProgId) result.push_back(value);
  for (const auto& [key, value] : cache.byClsid) {
    if (value.progId.empty()) result.push_back(value);
  }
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
