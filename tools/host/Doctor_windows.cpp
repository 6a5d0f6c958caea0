// The registry views of HKEY_CLASSES_ROOT as the system keeps them. Apart
// from the runtime's own COM declarations: the system's headers define GUID,
// HRESULT and IUnknown themselves.

#include <windows.h>

#include <string>

#include "tools/host/Doctor.h"

namespace host {

namespace {

constexpr bool kThisHostIs64Bit = sizeof(void*) == 8;

// The default value of HKEY_CLASSES_ROOT\<key> in the view `access` names.
bool ReadDefault(const std::wstring& key, REGSAM view, std::wstring* value) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, &handle) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(wchar_t);
  const LONG read = RegQueryValueExW(handle, nullptr, nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(handle);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  buffer[size / sizeof(wchar_t)] = L'\0';
  *value = buffer;
  return true;
}

std::wstring Wide(const std::string& text) {
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                        0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace

// HKEY_CLASSES_ROOT holds every program's classes.
const bool kRegistryIsTheTreesOwn = false;

std::optional<std::string> ServerInOtherRegistryView(const std::string& progId) {
  const REGSAM own = kThisHostIs64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  const REGSAM other = kThisHostIs64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const std::wstring progIdKey = Wide(progId) + L"\\CLSID";
  std::wstring clsid;
  if (!ReadDefault(progIdKey, other, &clsid) && !ReadDefault(progIdKey, own, &clsid)) {
    return std::nullopt;
  }
  const std::wstring serverKey = L"CLSID\\" + clsid + L"\\InprocServer32";
  std::wstring server;
  if (ReadDefault(serverKey, own, &server)) return std::nullopt;
  if (!ReadDefault(serverKey, other, &server)) return std::nullopt;
  return Narrow(server);
}

std::string OtherRegistryViewName() {
  return kThisHostIs64Bit ? "the 32-bit registry view" : "the 64-bit registry view";
}

}  // namespace host
