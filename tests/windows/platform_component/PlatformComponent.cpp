// An integration component written only against the system's own COM
// headers: its interface, class factory, registration and catalogue
// description are declared here from the documented binary contract, and it
// links nothing but the system's libraries. The library must load, discover
// and drive it as it does the components built from its own headers.
//
// Every device keeps its state by instance name: whether it runs, its
// control data per function, its last error, the commands it ran. Replies
// carry what it received, so a test sees that each text arrived intact.

#include <windows.h>
#include <oleauto.h>
#include <olectl.h>
#include <unknwn.h>

#include <map>
#include <new>
#include <string>

#include "tests/windows/platform_component/PlatformComponent.h"

namespace {

// The integration interface in slot order (slots 7 to 22 after IDispatch).
struct IIntegrationContract : public IDispatch {
  // Slot 7, directly after the seven slots that IUnknown and IDispatch take; the declarations
  // below follow in order up to slot 22. The order is the contract: swapping two lines still
  // compiles, but callers would then reach the wrong method.
  virtual HRESULT STDMETHODCALLTYPE GetIntegrationTypeInfo(BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIcons(BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE EditSystemSetup(BSTR instance, BSTR current, BSTR* next) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunctionList(BSTR instance, BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetActiveXControl(BSTR instance, BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetControlData(BSTR instance, BSTR function, BSTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetControlData(BSTR instance, BSTR function, BSTR* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE Startup(BSTR instance, BSTR first, BSTR connection,
                                            BSTR second) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown(BSTR instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunCommand(BSTR instance, BSTR first, BSTR second) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastError(BSTR instance, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsControlDataValid(BSTR instance, BSTR data, BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasSystemSetupDialog(BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasSingleDeckLocation(BSTR* reply) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorAction(BSTR instance, BSTR* reply) = 0;
  // LONG is 32 bits wide on Windows, so it matches the std::int32_t that the vendor component
  // declares for this slot.
  virtual HRESULT STDMETHODCALLTYPE GetErrorResponseOptions(BSTR instance, LONG* options) = 0;
};

#if defined(VENDOR_CLASS_BYTE)
// A vendor-style variant (tests/components/vendor/Vendor.h): its own class,
// the vendor components' interface identifier, no catalogue export.
const CLSID kClsid = {0x7E1D0C00, 0x5A11, 0x4B0B,
                      {0x9C, 0x1E, 0x3A, 0x5D, 0x2F, 0x6B, 0x8E, VENDOR_CLASS_BYTE}};
// The same value as vendor_component::kIid in Vendor.h. Only the class identifier varies from one
// variant to the next.
const IID kIntegrationIid = {0x7E1D0C00, 0x5A11, 0x4B0B,
                             {0x9C, 0x1E, 0x3A, 0x5D, 0x2F, 0x6B, 0x8E, 0xFF}};
#else
const CLSID kClsid = {0xB5E1C3A2, 0x7F44, 0x4D0B, {0x9C, 0x1E, 0x3A, 0x5D, 0x2F, 0x6B, 0x8E, 0x11}};
// Differs from the class identifier in the last byte only. DescribeIntegrationCatalogue reports
// the interface as text through PLATFORM_COMPONENT_IID, which has to name this same value.
const IID kIntegrationIid = {0xB5E1C3A2, 0x7F44, 0x4D0B,
                             {0x9C, 0x1E, 0x3A, 0x5D, 0x2F, 0x6B, 0x8E, 0x10}};
#endif

// Set by DllMain when the module is attached; DllRegisterServer needs it to find the path of this
// file rather than that of the host program.
HMODULE g_module = nullptr;
LONG g_objects = 0;
// Locks that hosts hold through the factory's LockServer. Together with g_objects it decides the
// answer of DllCanUnloadNow.
LONG g_locks = 0;

// Copies by the BSTR's stored length, so embedded null characters are kept. Null reads as empty,
// so a null instance name and an empty one share one Device.
std::wstring Text(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : L""; }

// The caller owns the new BSTR and has to free it. Empty text gives a BSTR of length 0 and S_OK; a
// null result means that the allocation failed.
HRESULT Answer(const std::wstring& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Created with these defaults on the first lookup of its name, whichever method makes it.
struct Device {
  bool running = false;
  std::wstring connection;
  // Keyed by function name, so each function of a device keeps its own data.
  std::map<std::wstring, std::wstring> controlData;
  std::wstring lastError;
  std::wstring lastCommand;
};

// One process-wide table: the library creates one object per integration
// and calls it for every device of that integration.
std::map<std::wstring, Device>& Devices() {
  // Entries are never erased, and a std::map does not move its elements on insertion, so a Device
  // reference stays good while other names are added. There is no lock around the table: its users
  // have to call from one thread at a time.
  static std::map<std::wstring, Device> devices;
  return devices;
}

class Integration final : public IIntegrationContract {
 public:
  Integration() { InterlockedIncrement(&g_objects); }
  Integration(const Integration&) = delete;
  Integration& operator=(const Integration&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // One pointer serves all three identifiers because the interfaces derive from each other in a
    // single line.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, kIntegrationIid)) {
      *object = static_cast<IIntegrationContract*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local, since the member is gone after the delete. The decrement is
    // atomic, so only one caller can see 0.
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // No type information is offered and the other IDispatch methods refuse as well, so clients
    // have to use the vtable slots directly.
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetIntegrationTypeInfo(BSTR* reply) override {
    // The _W macros have to be wide string literals, because they are joined with their neighbours
    // at compile time into one text.
    return Answer(L"<Type>" PLATFORM_COMPONENT_TYPE_W L"</Type><BaseName>" PLATFORM_COMPONENT_BASENAME_W L"</BaseName>"
                  L"<ShortDisplayName>Platform</ShortDisplayName>"
                  L"<LongDisplayName>Platform headers device</LongDisplayName>"
                  L"<ConnectionType>Serial</ConnectionType>",
                  reply);
  }
  HRESULT STDMETHODCALLTYPE GetIcons(BSTR* reply) override {
    // The bitmap numbers go out as decimal text, taken from the constants in PlatformComponent.h.
    return Answer(L"<Small>" + std::to_wstring(PLATFORM_COMPONENT_SMALL_BITMAP) + L"</Small><Large>" +
                      std::to_wstring(PLATFORM_COMPONENT_LARGE_BITMAP) + L"</Large>",
                  reply);
  }
  HRESULT STDMETHODCALLTYPE EditSystemSetup(BSTR instance, BSTR current, BSTR* next) override {
    // The setup comes back with the instance name recorded in it.
    return Answer(L"<SystemData><Edited>" + Text(instance) + L"</Edited>" + Text(current) +
                      L"</SystemData>",
                  next);
  }
  HRESULT STDMETHODCALLTYPE GetFunctionList(BSTR instance, BSTR* reply) override {
    // A null or empty instance name is refused before a reply is allocated, so on this path the
    // caller's pointer is left untouched.
    if (Text(instance).empty()) return E_INVALIDARG;
    return Answer(L"<FunctionList><Function>Mix</Function><Function>Heat</Function></FunctionList>",
                  reply);
  }
  HRESULT STDMETHODCALLTYPE GetActiveXControl(BSTR, BSTR* reply) override {
    return Answer(L"<ControlName>PlatformHeaders.Panel</ControlName>"
                  L"<WS_CLIPCHILDREN>true</WS_CLIPCHILDREN>",
                  reply);
  }
  HRESULT STDMETHODCALLTYPE SetControlData(BSTR instance, BSTR function, BSTR data) override {
    // Looked up before the data is examined, so the device exists afterwards even if the data is
    // refused.
    Device& device = Devices()[Text(instance)];
    // Only the exact text "reject" is refused. The data stored earlier for that function then
    // stays in place.
    if (Text(data) == L"reject") {
      // The library asks for this error with an empty instance name.
      Devices()[L""].lastError = L"control data refused for " + Text(function);
      return E_FAIL;
    }
    // Replaces what the function held before; GetControlData returns this text unchanged.
    device.controlData[Text(function)] = Text(data);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetControlData(BSTR instance, BSTR function, BSTR* data) override {
    // A device or function that was never set gets an empty entry from the lookup, so the answer
    // is an empty text and S_OK, not an error.
    return Answer(Devices()[Text(instance)].controlData[Text(function)], data);
  }
  HRESULT STDMETHODCALLTYPE Startup(BSTR instance, BSTR first, BSTR connection,
                                    BSTR second) override {
    Device& device = Devices()[Text(instance)];
    // No check for a device that already runs: a second Startup succeeds and takes over the new
    // connection. Control data and the last error survive a restart.
    device.running = true;
    device.connection = Text(connection);
    device.lastCommand = L"Startup " + Text(first) + L" " + Text(second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Shutdown(BSTR instance) override {
    Device& device = Devices()[Text(instance)];
    // Stopping a device that never started, or was already stopped, fails and leaves its reason
    // for GetLastError.
    if (!device.running) {
      device.lastError = L"not running";
      return E_FAIL;
    }
    device.running = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RunCommand(BSTR instance, BSTR first, BSTR second) override {
    Device& device = Devices()[Text(instance)];
    // The device must have been started under the same name. On refusal only lastError changes, so
    // lastCommand still shows the last accepted command.
    if (!device.running) {
      device.lastError = L"command " + Text(first) + L" while stopped";
      // A failure code other than the E_FAIL that Shutdown uses, so a caller can tell the two
      // apart. The top bit is set, which makes FAILED() true; the cast is needed because the
      // literal is unsigned.
      return static_cast<HRESULT>(0x80040201);
    }
    // "Mix" and "fast" on connection "COM1" become "Mix|fast|COM1", which shows that the command
    // met the connection given to Startup.
    device.lastCommand = Text(first) + L"|" + Text(second) + L"|" + device.connection;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLastError(BSTR instance, BSTR* text) override {
    // The text stays until another failure replaces it. After refused control data the reason is
    // under the empty name, not under the device that was addressed.
    return Answer(Devices()[Text(instance)].lastError, text);
  }
  HRESULT STDMETHODCALLTYPE IsControlDataValid(BSTR, BSTR data, BSTR* reply) override {
    // Position 0 means that the data has to begin with the prefix: "speed=5" is valid, "max
    // speed=5" is not. The positive answer has blanks around the word, so a reader that compares
    // the raw element text with "Yes" would not match it.
    return Answer(Text(data).find(L"speed=") == 0 ? L"<Valid> Yes </Valid>" : L"<Valid>no</Valid>",
                  reply);
  }
  HRESULT STDMETHODCALLTYPE HasSystemSetupDialog(BSTR* reply) override {
    return Answer(L"<HasSystemSetupDialog>true</HasSystemSetupDialog>", reply);
  }
  HRESULT STDMETHODCALLTYPE HasSingleDeckLocation(BSTR* reply) override {
    return Answer(L"<HasSingleDeckLocation>false</HasSingleDeckLocation>", reply);
  }
  HRESULT STDMETHODCALLTYPE GetErrorAction(BSTR instance, BSTR* reply) override {
    // The number of characters of the last command, so the test sees that
    // the call reached the device it names.
    return Answer(L"<Action>" + std::to_wstring(Devices()[Text(instance)].lastCommand.size()) +
                      L"</Action>",
                  reply);
  }
  HRESULT STDMETHODCALLTYPE GetErrorResponseOptions(BSTR instance, LONG* options) override {
    if (options == nullptr) return E_POINTER;
    *options = Devices()[Text(instance)].running ? 5 : 2;
    return S_OK;
  }

 private:
  // Private, so only Release can end an object; lowering the count here lets DllCanUnloadNow
  // notice it.
  ~Integration() { InterlockedDecrement(&g_objects); }
  // The first reference belongs to CreateInstance, which releases it before returning.
  LONG references_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts suit a static object that is never deleted, which is also why QueryInterface
  // hands out the factory without counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Integration* created = new (std::nothrow) Integration();
    if (created == nullptr) return E_OUTOFMEMORY;
    // A supported riid raises the count to 2 and the Release below brings it back to 1, the
    // caller's. Otherwise that Release takes it from 1 to 0 and deletes the object, while the
    // caller's pointer stays null.
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  // Each TRUE has to be matched by a FALSE, or the module reports itself as in use until the
  // process ends.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&g_locks);
    } else {
      InterlockedDecrement(&g_locks);
    }
    return S_OK;
  }
};

Factory g_factory;

std::wstring GuidText(REFGUID guid) {
  // A braced GUID is 38 characters plus the terminator, 39 in all, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Creates the key under HKEY_CLASSES_ROOT if it does not exist, otherwise opens it, then writes
// one string value. A null name writes the key's default value.
LONG SetKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 + 1) * 2
  // = 20 bytes.
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  // Reached whether or not the value was written, so the handle is closed on both paths.
  RegCloseKey(key);
  return status;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // DllMain acts on process attach only, so the notices for starting and ending threads can be
    // turned off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The module knows one class. The pointer was cleared above, so a refused caller finds null in
  // it.
  if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  // Both counts have to be 0: a host may hold a lock without any object, or an object without a
  // lock.
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when the path did not fit, so a cut-off path is
  // refused instead of being registered.
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  const std::wstring clsid = L"CLSID\\" + GuidText(kClsid);
  // The chain stops at the first write that fails. The entries link both ways: the class key names
  // the module, threading model and program identifier, and the program identifier's key leads
  // back to the class, which is how a host gets from the name to the class.
  if (SetKey(clsid, nullptr, L"Platform headers integration") != ERROR_SUCCESS ||
      SetKey(clsid + L"\\InprocServer32", nullptr, path) != ERROR_SUCCESS ||
      SetKey(clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment") != ERROR_SUCCESS ||
      SetKey(clsid + L"\\ProgID", nullptr, PLATFORM_COMPONENT_PROGID_W) != ERROR_SUCCESS ||
      SetKey(PLATFORM_COMPONENT_PROGID_W L"\\CLSID", nullptr, GuidText(kClsid)) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

extern "C" HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  const std::wstring clsid = L"CLSID\\" + GuidText(kClsid);
  // Removes the key with its subkeys, so InprocServer32 and ProgID go along with it. Absent keys
  // do not turn the answer into a failure, so unregistering twice is harmless.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid.c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, PLATFORM_COMPONENT_PROGID_W);
  return S_OK;
}

#if !defined(VENDOR_CLASS_BYTE)
// The catalogue description the updater asks every installed module for.
extern "C" {
// Crosses the module boundary as raw memory, so field order and widths are part of the contract
// with the reader. The first field carries the structure's size in bytes.
struct CatalogueEntry {
  uint32_t size;
  const char* progId;
  const char* iid;
  const char* assemblyChangeProgId;
  const char* assemblyChangeIid;
  int32_t preErrorActionSupported;
  int32_t postErrorActionSupported;
  int32_t getErrorResponseOptionsSupported;
};
// The context pointer is passed back unchanged, so the caller can reach its own data without
// globals.
typedef void (*CatalogueCallback)(void* context, const CatalogueEntry* entry);

int32_t DescribeIntegrationCatalogue(CatalogueCallback callback, void* context) {
  if (callback == nullptr) return E_POINTER;
  // Both assembly change fields are null because this component has no such interface; the three
  // flags are all set. The entry lives on the stack, so a callback that needs it later has to copy
  // it.
  const CatalogueEntry entry = {sizeof(CatalogueEntry), PLATFORM_COMPONENT_PROGID,
                                PLATFORM_COMPONENT_IID, nullptr, nullptr, 1, 1, 1};
  callback(context, &entry);
  // One entry was described and 1 is returned; the answer for a null callback is negative, so the
  // two cannot be confused.
  return 1;
}
}
#endif
