#pragma once

// Internal to the Windows platform runtime: the system calls that the class
// registry and the module loader make, behind declarations free of the
// system's headers (whose GUID, HRESULT and IUnknown would clash with the
// runtime's own, binary-identical ones).

#include <string>
#include <vector>

namespace platform::com::win32 {

// HKEY_CLASSES_ROOT in the registry view of this module's bitness (the
// 32-bit view for a 32-bit build, the 64-bit view for a 64-bit one), or in
// the other one. `key` is a path below HKEY_CLASSES_ROOT; `name` null means
// the key's default value.
enum class View { kOwn, kOther };

bool SetString(View view, const std::wstring& key, const wchar_t* name, const std::wstring& value);
bool GetString(View view, const std::wstring& key, const wchar_t* name, std::wstring* value);
bool KeyExists(View view, const std::wstring& key);
// Deletes the key with everything below it. True also when it did not exist.
bool DeleteTree(View view, const std::wstring& key);
// The names of the key's direct subkeys; empty when it cannot be read.
std::vector<std::wstring> SubKeys(View view, const std::wstring& key);

// The path of the module that holds `address`; empty when it cannot be told.
std::wstring ModuleFileOf(const void* address);

// Loads a module (it stays loaded), its dependencies searched in its own
// directory first. Null on failure, with the system's reason in `*error`.
void* LoadModule(const std::wstring& path, std::string* error);
void* ModuleExport(void* module, const char* name);

}  // namespace platform::com::win32
