// The class registry on Windows is the system's: HKEY_CLASSES_ROOT in the
// registry view of the module's bitness, as ole32's CoCreateInstance and
// CLSIDFromProgID read it.
//
//   CLSID\{clsid}                  (default) = program identifier
//   CLSID\{clsid}\InprocServer32   (default) = module path, ThreadingModel = Apartment
//   CLSID\{clsid}\ProgID           (default) = program identifier
//   <ProgID>                       (default) = program identifier
//   <ProgID>\CLSID                 (default) = {clsid}
//
// The class keys exist once per view, the program identifier keys once for
// both, so unregistering a class leaves its program identifier in place
// while the other view still has the class.

#include "platform/com/Registry.h"

#include <algorithm>

#include "platform/com/ModuleMachine.h"
#include "platform/com/SystemCalls_windows.h"
#include "platform/text/Text.h"

namespace platform::com {
namespace {

using win32::View;

std::wstring Wide(std::string_view text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& text) {
  return text::Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring ClassKey(const CLSID& clsid) { return L"CLSID\\" + Wide(FormatGuid(clsid)); }

// A program identifier names a key of its own directly below the root, so
// it can hold no backslash; nor can it be empty.
bool UsableProgId(std::string_view progId) {
  return !progId.empty() && progId.find('\\') == std::string_view::npos;
}

bool ReadClass(View view, const CLSID& clsid, ClassRegistration* out) {
  std::wstring module;
  if (!win32::GetString(view, ClassKey(clsid) + L"\\InprocServer32", nullptr, &module) ||
      module.empty()) {
    return false;
  }
  std::wstring progId;
  if (!win32::GetString(view, ClassKey(clsid) + L"\\ProgID", nullptr, &progId)) {
    win32::GetString(view, ClassKey(clsid), nullptr, &progId);
  }
  if (out != nullptr) {
    out->progId = Narrow(progId);
    out->clsid = clsid;
    out->modulePath = Narrow(module);
  }
  return true;
}

bool ProgIdClass(const std::wstring& progId, CLSID* clsid) {
  std::wstring text;
  return win32::GetString(View::kOwn, progId + L"\\CLSID", nullptr, &text) &&
         ParseGuid(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()),
                   clsid);
}

// Removes the program identifier's key when it names `clsid` and no view
// has that class any more.
bool DropProgIdOf(const std::wstring& progId, const CLSID& clsid) {
  CLSID named{};
  if (progId.empty() || !ProgIdClass(progId, &named) || !(named == clsid)) return true;
  if (win32::KeyExists(View::kOther, ClassKey(clsid) + L"\\InprocServer32")) return true;
  return win32::DeleteTree(View::kOwn, progId);
}

}  // namespace

std::string RegistryDirectory() { return "HKEY_CLASSES_ROOT"; }

HRESULT RegisterClassRecord(const ClassRegistration& registration) {
  if (!UsableProgId(registration.progId) || registration.modulePath.empty()) {
    return REGDB_E_WRITEREGDB;
  }
  const std::wstring progId = Wide(registration.progId);
  const std::wstring clsidText = Wide(FormatGuid(registration.clsid));
  const std::wstring classKey = ClassKey(registration.clsid);
  // An earlier record under the same program identifier or the same class
  // is replaced, as a new registration of a module replaces its old one.
  CLSID earlier{};
  if (ProgIdClass(progId, &earlier) && !(earlier == registration.clsid)) {
    win32::DeleteTree(View::kOwn, ClassKey(earlier));
  }
  std::wstring earlierProgId;
  if (win32::GetString(View::kOwn, classKey + L"\\ProgID", nullptr, &earlierProgId) &&
      earlierProgId != progId) {
    DropProgIdOf(earlierProgId, registration.clsid);
  }
  const bool written =
      win32::SetString(View::kOwn, classKey, nullptr, progId) &&
      win32::SetString(View::kOwn, classKey + L"\\InprocServer32", nullptr,
                       Wide(registration.modulePath)) &&
      win32::SetString(View::kOwn, classKey + L"\\InprocServer32", L"ThreadingModel",
                       L"Apartment") &&
      win32::SetString(View::kOwn, classKey + L"\\ProgID", nullptr, progId) &&
      win32::SetString(View::kOwn, progId, nullptr, progId) &&
      win32::SetString(View::kOwn, progId + L"\\CLSID", nullptr, clsidText);
  return written ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterClassRecord(const CLSID& clsid) {
  const std::wstring classKey = ClassKey(clsid);
  std::wstring progId;
  win32::GetString(View::kOwn, classKey + L"\\ProgID", nullptr, &progId);
  if (!win32::DeleteTree(View::kOwn, classKey)) return REGDB_E_WRITEREGDB;
  return DropProgIdOf(progId, clsid) ? S_OK : REGDB_E_WRITEREGDB;
}

bool FindClassByProgId(std::string_view progId, ClassRegistration* out) {
  if (!UsableProgId(progId)) return false;
  CLSID clsid{};
  if (!ProgIdClass(Wide(progId), &clsid)) return false;
  ClassRegistration found;
  if (!FindClass(clsid, &found)) return false;
  found.progId = std::string(progId);
  if (out != nullptr) *out = std::move(found);
  return true;
}

// A class that only the other view has is found when its module is of the
// other architecture (registered by that architecture's tools, served by
// its component process); a module of this architecture registered there
// is not usable here, and is not found.
bool FindClass(const CLSID& clsid, ClassRegistration* out) {
  if (ReadClass(View::kOwn, clsid, out)) return true;
  ClassRegistration other;
  ModuleMachine machine;
  if (!ReadClass(View::kOther, clsid, &other) ||
      !ReadModuleMachine(other.modulePath, &machine) || SameMachine(machine, HostMachine())) {
    return false;
  }
  if (out != nullptr) *out = std::move(other);
  return true;
}

std::vector<ClassRegistration> ListClasses() {
  std::vector<ClassRegistration> classes;
  for (const std::wstring& name : win32::SubKeys(View::kOwn, L"CLSID")) {
    CLSID clsid{};
    if (!ParseGuid(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()),
                   &clsid)) {
      continue;
    }
    ClassRegistration found;
    if (ReadClass(View::kOwn, clsid, &found) && !found.progId.empty()) {
      classes.push_back(std::move(found));
    }
  }
  std::sort(classes.begin(), classes.end(),
            [](const ClassRegistration& a, const ClassRegistration& b) { return a.progId < b.progId; });
  return classes;
}

std::string ModulePathOf(const void* address) { return Narrow(win32::ModuleFileOf(address)); }

}  // namespace platform::com
