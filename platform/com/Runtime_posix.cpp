#include <cstdio>
#include <map>
#include <mutex>

#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/com/RegistryCache.h"
#include "platform/text/Text.h"

namespace {

// Modules stay loaded once loaded; this maps a module path to its class
// object entry point.
struct ModuleTable {
  std::mutex mutex;
  std::map<std::string, DllGetClassObjectFunction> entries;
};

ModuleTable& Modules() {
  static ModuleTable table;
  return table;
}

}  // namespace

HRESULT platform::com::registry_cache::LoadClassObjectEntry(const std::string& modulePath,
                                                            DllGetClassObjectFunction* entry) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.entries.find(modulePath);
  if (it != table.entries.end()) {
    *entry = it->second;
    return S_OK;
  }
  if (const std::string refusal = platform::com::ModuleLoadRefusal(modulePath); !refusal.empty()) {
    std::fprintf(stderr, "integrations: %s\n", refusal.c_str());
    return CO_E_DLLNOTFOUND;
  }
  void* handle = platform::com::LoadModule(modulePath, nullptr);
  if (handle == nullptr) {
    if (const std::string mismatch = platform::com::ModuleMachineMismatch(modulePath);
        !mismatch.empty()) {
      std::fprintf(stderr, "integrations: %s\n", mismatch.c_str());
    }
    return CO_E_DLLNOTFOUND;
  }
  void* symbol = platform::com::ModuleSymbol(handle, "DllGetClassObject");
  if (symbol == nullptr) return CO_E_ERRORINDLL;  // the module stays loaded
  *entry = reinterpret_cast<DllGetClassObjectFunction>(symbol);
  table.entries.emplace(modulePath, *entry);
  return S_OK;
}

namespace {

std::u16string_view ViewOf(const OLECHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return {text, length};
}

}  // namespace

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (progId == nullptr) return CO_E_CLASSSTRING;
  // Program identifiers are short ASCII names: those are narrowed in place,
  // in the same pass that finds their end.
  char ascii[64];
  std::size_t length = 0;
  bool narrowed = true;
  for (; progId[length] != 0; ++length) {
    // Tested before the store, so the buffer cannot overflow: 64 ASCII characters still fit, as no
    // terminator is stored, and a 65th sends the whole identifier through the UTF-8 conversion.
    if (length == sizeof ascii || progId[length] >= 0x80) {
      narrowed = false;
      break;
    }
    ascii[length] = static_cast<char>(progId[length]);
  }
  const bool found =
      narrowed ? platform::com::registry_cache::FindClsid(std::string_view(ascii, length), clsid)
               : platform::com::registry_cache::FindClsid(
                     platform::text::Utf16ToUtf8(ViewOf(progId)), clsid);
  return found ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(const OLECHAR* text, IID* iid) {
  if (iid == nullptr) return E_INVALIDARG;
  if (text == nullptr || !platform::com::ParseGuid(ViewOf(text), iid)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID riid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Other context bits may be set as well; only a mask without the in-process bit is turned down.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFunction entry = nullptr;
  const HRESULT found = platform::com::registry_cache::FindClassEntry(clsid, &entry);
  if (FAILED(found)) return found;
  platform::com::ComPtr<IClassFactory> factory;
  const HRESULT got = entry(clsid, IClassFactory::kIid, factory.OutVoid());
  if (FAILED(got)) return got;
  // Guards the call below against an entry point that reports success but hands back no factory.
  if (!factory) return E_UNEXPECTED;
  const HRESULT created = factory->CreateInstance(nullptr, riid, object);
  // Keeps the result null on failure even if the factory wrote to it.
  if (FAILED(created)) *object = nullptr;
  return created;
}

HRESULT OleRun(IUnknown* object) { return object == nullptr ? E_INVALIDARG : S_OK; }
