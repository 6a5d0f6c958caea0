/*
 * Reads, writes, lists and deletes keys and string values below HKEY_CLASSES_ROOT, and finds,
 * loads and queries modules, through direct Windows calls. Each registry function opens its key
 * with an access mask that also picks the 32-bit or 64-bit view, and holds it in a scoped wrapper
 * that closes it on every return path. Failures come back as false, null or an empty result; only
 * the module loader passes on the system's reason. No state is kept between calls.
 */
#include "platform/com/SystemCalls_windows.h"

#include <windows.h>

#include "platform/file/WidePath_windows.h"

namespace platform::com::win32 {
namespace {

// The pointer size tells the build's bitness. In a 32-bit build kOwn gives the 32-bit flag and
// kOther the 64-bit one; in a 64-bit build they swap.
REGSAM ViewFlag(View view) {
  const bool own32 = sizeof(void*) == 4;
  const bool want32 = view == View::kOwn ? own32 : !own32;
  return want32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  // For a Key that holds nothing yet: a second open through it would overwrite the first handle,
  // which then never gets closed.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool SetString(View view, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  Key opened;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | ViewFlag(view), nullptr, opened.out(),
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // REG_SZ data is counted in bytes with its terminating zero: "ab" gives (2 + 1) * 2 = 6.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(opened.get(), name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
}

bool GetString(View view, const std::wstring& key, const wchar_t* name, std::wstring* value) {
  value->clear();
  Key opened;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view),
                      opened.out()) != ERROR_SUCCESS) {
    return false;
  }
  // The size and the data come from two calls, so another process can enlarge the value in
  // between; after four such rounds the read gives up.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(opened.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return false;
    }
    // One character more than the data needs, since stored strings may lack their terminating
    // zero. For "ab" stored in 6 bytes the buffer has 4 characters, the read returns 6 bytes, and
    // trimming the zero leaves 2 characters.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG result = ::RegQueryValueExW(opened.get(), name, nullptr, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (result == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (result != ERROR_SUCCESS) return false;
    buffer.resize(got / sizeof(wchar_t));
    while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
    *value = std::move(buffer);
    return true;
  }
  return false;
}

bool KeyExists(View view, const std::wstring& key) {
  Key opened;
  return ::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view),
                         opened.out()) == ERROR_SUCCESS;
}

bool DeleteTree(View view, const std::wstring& key) {
  {
    Key opened;
    const LONG result = ::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0,
                                        KEY_ALL_ACCESS | ViewFlag(view), opened.out());
    if (result == ERROR_FILE_NOT_FOUND) return true;
    if (result != ERROR_SUCCESS) return false;
    // With a null subkey this empties the opened key but leaves the key itself, which is deleted
    // below once the scope has closed the handle.
    if (::RegDeleteTreeW(opened.get(), nullptr) != ERROR_SUCCESS) return false;
  }
  const LONG removed = ::RegDeleteKeyExW(HKEY_CLASSES_ROOT, key.c_str(), ViewFlag(view), 0);
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

std::vector<std::wstring> SubKeys(View view, const std::wstring& key) {
  std::vector<std::wstring> names;
  Key opened;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0,
                      KEY_ENUMERATE_SUB_KEYS | ViewFlag(view), opened.out()) != ERROR_SUCCESS) {
    return names;
  }
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Reset in each round, because the call overwrites the capacity with the length of the name it
    // returned.
    DWORD length = sizeof name / sizeof name[0];
    const LONG result =
        ::RegEnumKeyExW(opened.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // no class key has so long a name
    if (result != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::wstring ModuleFileOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off. The buffer doubles from 260 up
    // to 33280 characters, and a path that does not fit there gives an empty result.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

void* LoadModule(const std::wstring& path, std::string* error) {
  // No dialog for a missing dependency: the caller reports the failure.
  // The calling thread's mode only: other threads keep theirs.
  DWORD previous = 0;
  const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Taken before the error mode is restored, as that call may overwrite the thread's last error.
  const DWORD failure = ::GetLastError();
  if (quiet) ::SetThreadErrorMode(previous, nullptr);
  if (module == nullptr && error != nullptr) *error = file::SystemErrorText(failure);
  return module;
}

void* ModuleExport(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform::com::win32
