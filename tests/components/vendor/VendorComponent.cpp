// An integration component as another vendor writes one: against the
// platform's own COM headers only (platform/com/Com.h, and the class
// registry's platform/com/Registry.h, which stands for the system registry
// on POSIX), with its interface declared from the documented binary
// contract, exporting the four standard entry points and nothing of this
// library's kit (no catalogue function). One source builds every variant;
// the build names each one's program identifier, class, interface and type.
//
// Every device keeps its state by instance name: whether it runs, its
// connection, its last error and its last command, so that a test sees each
// call arrive.

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"

#ifdef VENDOR_MISBEHAVES
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#endif

#ifndef VENDOR_PROGID
#error "the build names the variant's VENDOR_PROGID, VENDOR_CLASS_BYTE and VENDOR_TYPE"
#endif

// The integration interface in slot order (slots 7 to 22 after IDispatch),
// under the name the documented contract gives it.
class IIntegration : public IDispatch {
 public:
  // IDispatch takes vtable slots 0 to 6, so this method lands in slot 7 and each declaration below
  // takes the next one. Callers reach a method by its slot alone, so reordering, inserting or
  // removing a line here would send their calls to the wrong function with no compile error.
  virtual HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL GetIcons(BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL EditSystemSetup(BSTR instance, BSTR current, BSTR* next) noexcept = 0;
  virtual HRESULT COM_CALL GetFunctionList(BSTR instance, BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL GetActiveXControl(BSTR instance, BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL SetControlData(BSTR instance, BSTR function, BSTR data) noexcept = 0;
  virtual HRESULT COM_CALL GetControlData(BSTR instance, BSTR function, BSTR* data) noexcept = 0;
  virtual HRESULT COM_CALL Startup(BSTR instance, BSTR first, BSTR connection,
                                   BSTR second) noexcept = 0;
  virtual HRESULT COM_CALL Shutdown(BSTR instance) noexcept = 0;
  virtual HRESULT COM_CALL RunCommand(BSTR instance, BSTR first, BSTR second) noexcept = 0;
  virtual HRESULT COM_CALL GetLastError(BSTR instance, BSTR* text) noexcept = 0;
  virtual HRESULT COM_CALL IsControlDataValid(BSTR instance, BSTR data, BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) noexcept = 0;
  virtual HRESULT COM_CALL GetErrorAction(BSTR instance, BSTR* reply) noexcept = 0;
  // The last slot, 22: sixteen methods counted from 7.
  virtual HRESULT COM_CALL GetErrorResponseOptions(BSTR instance, std::int32_t* options) noexcept = 0;

 protected:
  // Protected, so nobody can delete an object through the interface pointer; lifetime goes through
  // Release. It is also non-virtual, because a virtual destructor would add entries to the vtable
  // that the binary contract does not have.
  ~IIntegration() = default;
};

namespace {

// {7E1D0C00-5A11-4B0B-9C1E-3A5D2F6B8E<byte>}: the class; the interface is
// the same with 0xFF in the last byte.
const CLSID kClsid = {0x7E1D0C00, 0x5A11, 0x4B0B, {0x9C, 0x1E, 0x3A, 0x5D, 0x2F, 0x6B, 0x8E, VENDOR_CLASS_BYTE}};
// The same value as vendor_component::kIid in Vendor.h, held there as text; the two have to change
// together. Unlike kClsid it does not depend on the build variant.
const IID kIntegrationIid = {0x7E1D0C00, 0x5A11, 0x4B0B, {0x9C, 0x1E, 0x3A, 0x5D, 0x2F, 0x6B, 0x8E, 0xFF}};

// Takes the length from the BSTR itself, so embedded null characters survive. A null BSTR reads as
// empty text, which means that a null and an empty instance name address the same Device.
std::u16string Text(BSTR text) {
  return text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

// Widens char by char without decoding, so it holds only for ASCII input such as the VENDOR_TYPE
// literal.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Hands the caller a newly allocated BSTR, which the caller then owns and frees. Nearly every text
// reply goes through here, so a null out pointer gets the same E_POINTER everywhere.
HRESULT Answer(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  // Empty text still yields a non-null BSTR of length 0, so null here means only that the
  // allocation failed.
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A record comes into being with these defaults the first time its instance name is looked up,
// even by a call that merely reads, such as GetLastError.
struct Device {
  bool running = false;
  std::u16string connection;
  std::u16string lastError;
  std::u16string lastCommand;
};

// Guards the map and the fields of every Device in it. Methods keep it locked for as long as they
// use the reference they looked up, not just for the lookup.
std::mutex g_mutex;
std::map<std::u16string, Device>& Devices() {
  static std::map<std::u16string, Device> devices;
  return devices;
}
// Live Integration objects, raised by the constructor and lowered by the destructor.
// DllCanUnloadNow reads it; the static factory is not counted.
int g_objects = 0;

class Integration final : public IIntegration {
 public:
  Integration() { ++g_objects; }
  Integration(const Integration&) = delete;
  Integration& operator=(const Integration&) = delete;

  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    // All three identifiers yield the same pointer, since the interfaces form a single inheritance
    // chain. That also keeps the COM rule that one object has one IUnknown address.
    if (riid == IUnknown::kIid || riid == IDispatch::kIid || riid == kIntegrationIid) {
      *object = static_cast<IIntegration*>(this);
      // The returned pointer carries its own reference, which the caller gives back with Release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG COM_CALL AddRef() noexcept override { return ++references_; }
  ULONG COM_CALL Release() noexcept override {
    // The new count is kept in a local because references_ no longer exists once the object has
    // deleted itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT COM_CALL GetTypeInfoCount(std::uint32_t* count) noexcept override {
    // The four IDispatch methods only fill their slots. With no type information and no name
    // lookup, a client has to call the integration methods through the vtable.
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT COM_CALL GetTypeInfo(std::uint32_t, std::uint32_t, void**) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT COM_CALL GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, std::uint32_t,
                                 std::int32_t*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT COM_CALL Invoke(std::int32_t, REFIID, std::uint32_t, std::uint16_t, void*, void*, void*,
                          std::uint32_t*) noexcept override {
    return E_NOTIMPL;
  }

  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) noexcept override {
    // VENDOR_TYPE is the only part of this reply that differs between the variants built from this
    // source.
    return Answer(u"<Type>" + Wide(VENDOR_TYPE) + u"</Type><BaseName>Vendor</BaseName>"
                  u"<ShortDisplayName>Vendor</ShortDisplayName>"
                  u"<LongDisplayName>A vendor's device</LongDisplayName>"
                  u"<ConnectionType>Serial</ConnectionType>",
                  reply);
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) noexcept override {
    // Its bitmaps are files beside the module: no resource numbers.
    return Answer(u"<Small>0</Small><Large>0</Large>", reply);
  }
  // Puts the instance name in front of the current setup and wraps both. For instance "A" and
  // current "<P>1</P>" the result is "<SystemData><Edited>A</Edited><P>1</P></SystemData>".
  HRESULT COM_CALL EditSystemSetup(BSTR instance, BSTR current, BSTR* next) noexcept override {
    return Answer(u"<SystemData><Edited>" + Text(instance) + u"</Edited>" + Text(current) +
                      u"</SystemData>",
                  next);
  }
  HRESULT COM_CALL GetFunctionList(BSTR, BSTR* reply) noexcept override {
    return Answer(u"<FunctionList><Function>Stack</Function></FunctionList>", reply);
  }
  HRESULT COM_CALL GetActiveXControl(BSTR, BSTR* reply) noexcept override {
    return Answer(u"<ControlName>None</ControlName>", reply);
  }
  // Accepts any data and keeps none of it, which is why GetControlData below always answers an
  // empty text.
  HRESULT COM_CALL SetControlData(BSTR, BSTR, BSTR) noexcept override { return S_OK; }
  HRESULT COM_CALL GetControlData(BSTR, BSTR, BSTR* data) noexcept override {
    return Answer(u"", data);
  }
  HRESULT COM_CALL Startup(BSTR instance, BSTR first, BSTR connection,
                           BSTR second) noexcept override {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lookup creates the device if the name is new. Starting one that already runs succeeds
    // too and replaces its connection and last command, while lastError is left as it was.
    Device& device = Devices()[Text(instance)];
    device.running = true;
    device.connection = Text(connection);
    device.lastCommand = u"Startup " + Text(first) + u" " + Text(second);
    return S_OK;
  }
  HRESULT COM_CALL Shutdown(BSTR instance) noexcept override {
    std::lock_guard<std::mutex> lock(g_mutex);
    Device& device = Devices()[Text(instance)];
    // Only a running device can be stopped, so a second Shutdown in a row fails and leaves its
    // reason for GetLastError.
    if (!device.running) {
      device.lastError = u"not running";
      return E_FAIL;
    }
    device.running = false;
    return S_OK;
  }
  HRESULT COM_CALL RunCommand(BSTR instance, BSTR first, BSTR second) noexcept override {
    std::lock_guard<std::mutex> lock(g_mutex);
    Device& device = Devices()[Text(instance)];
    // Needs an earlier Startup for the same instance name. A refused command changes lastError
    // only; lastCommand still holds the last accepted one.
    if (!device.running) {
      device.lastError = u"command " + Text(first) + u" while stopped";
      return E_FAIL;
    }
    // Joins the command with the connection given to Startup: "Stack", "1" on connection "COM1" is
    // stored as "Stack|1|COM1".
    device.lastCommand = Text(first) + u"|" + Text(second) + u"|" + device.connection;
    return S_OK;
  }
  // Reading does not clear the text, and neither does a later success, so the answer is the most
  // recent failure of that device, or empty if it had none.
  HRESULT COM_CALL GetLastError(BSTR instance, BSTR* text) noexcept override {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Answer(Devices()[Text(instance)].lastError, text);
  }
  HRESULT COM_CALL IsControlDataValid(BSTR, BSTR, BSTR* reply) noexcept override {
    return Answer(u"<Valid>Yes</Valid>", reply);
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) noexcept override {
    return Answer(u"<HasSystemSetupDialog>true</HasSystemSetupDialog>", reply);
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) noexcept override {
    return Answer(u"<HasSingleDeckLocation>false</HasSingleDeckLocation>", reply);
  }
  HRESULT COM_CALL GetErrorAction(BSTR, BSTR* reply) noexcept override {
    return Answer(u"<Action>0</Action>", reply);
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR instance, std::int32_t* options) noexcept override {
    // Checked before the lock and the lookup, so a call with a null pointer creates no device
    // record.
    if (options == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(g_mutex);
    *options = Devices()[Text(instance)].running ? 5 : 2;
    return S_OK;
  }

 private:
  // Private, so an Integration can live only on the heap and end only through its own Release.
  ~Integration() { --g_objects; }
  // Starts at 1 for the creator; CreateInstance drops that reference once QueryInterface has taken
  // one for the caller.
  ULONG references_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (riid == IUnknown::kIid || riid == IClassFactory::kIid) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object that is never deleted, so the counts are constants and
  // QueryInterface takes no reference. Release never reports 0.
  ULONG COM_CALL AddRef() noexcept override { return 2; }
  ULONG COM_CALL Release() noexcept override { return 1; }
  HRESULT COM_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Integration* created = new (std::nothrow) Integration();
    if (created == nullptr) return E_OUTOFMEMORY;
    // On success the count goes from 1 to 2 here and back to 1 below, leaving the caller's
    // reference. For an unsupported riid it goes from 1 to 0 below, which deletes the object, and
    // the caller gets a null pointer with E_NOINTERFACE.
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT COM_CALL LockServer(int) noexcept override { return S_OK; }
};

Factory g_factory;

#ifdef VENDOR_MISBEHAVES
// A module that misbehaves while it is loaded, as VENDOR_MISBEHAVIOUR says:
// "crash" (a fault), "hang" (never returns), "exit" (ends the process, with
// code 0), "print" (writes lines that look like records of a tool's output).
struct Misbehaviour {
  // Runs as a static initializer, so it acts while the module is being loaded, before a host can
  // call any entry point. An unset variable or any other word does nothing.
  Misbehaviour() {
    const char* what = std::getenv("VENDOR_MISBEHAVIOUR");
    const std::string how = what != nullptr ? what : "";
    if (how == "crash") {
      std::raise(SIGSEGV);
    } else if (how == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (how == "exit") {
      // Ends the process at once, without running exit handlers or the destructors of static
      // objects, so the host cannot step in on the way out.
      std::_Exit(0);
    } else if (how == "print") {
      // The leading line break makes the record start on a line of its own, whatever the host
      // printed before it.
      std::printf("\n\x1eUpdateIntegrationGUIDs\tdone\n");
      // Without the flush the text could sit in the buffer while stdout is a pipe or a file.
      std::fflush(stdout);
    }
  }
} g_misbehaviour;
#endif

}  // namespace

// The entry points, exported with the platform's COM calling convention.
#define VENDOR_EXPORT extern "C" __attribute__((visibility("default"))) HRESULT COM_CALL

VENDOR_EXPORT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The module serves a single class. The null written above stays in place on this path, so a
  // caller never sees a stale pointer.
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}

VENDOR_EXPORT DllCanUnloadNow() {
  return g_objects == 0 ? S_OK : S_FALSE;
}

VENDOR_EXPORT DllRegisterServer() {
  platform::com::ClassRegistration registration;
  registration.progId = VENDOR_PROGID;
  registration.clsid = kClsid;
  // Finds the module through the address of one of its own functions, so the record names the copy
  // that is actually loaded, wherever it was installed.
  registration.modulePath = platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  if (registration.modulePath.empty()) return E_FAIL;
  return platform::com::RegisterClassRecord(registration);
}

VENDOR_EXPORT DllUnregisterServer() {
  // The class identifier alone selects the record, so the module path is not needed here.
  return platform::com::UnregisterClassRecord(kClsid);
}
