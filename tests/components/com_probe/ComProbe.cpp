/*
 * Serves a small COM class that adds numbers, echoes text and reports how many of its objects
 * exist. The module exports hand out a class factory, which creates the objects. Constructor and
 * destructor keep a shared count, so a test can see whether releasing its references really
 * destroyed them.
 */
#include "tests/components/com_probe/ComProbe.h"

#include <atomic>

#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"

namespace {

// Atomic because objects may be created and released on different threads.
std::atomic<int> liveObjects{0};

class Probe final : public platform::com::ComObject<IProbe> {
 public:
  Probe() { ++liveObjects; }
  ~Probe() override { --liveObjects; }
  HRESULT COM_CALL Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT COM_CALL Echo(BSTR text, BSTR* reply) override {
    if (reply == nullptr) return E_POINTER;
    std::u16string out = u"echo:";
    // A null BSTR counts as empty text with length 0, so the reply is then just "echo:". The
    // explicit length keeps embedded zero characters.
    out.append(text ? text : u"", SysStringLen(text));
    *reply = SysAllocStringLen(out.data(), static_cast<std::uint32_t>(out.size()));
    return S_OK;
  }
  HRESULT COM_CALL LiveObjects(std::int32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = liveObjects;
    return S_OK;
  }
};

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!(clsid == kProbeClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return platform::com::ClassFactory<Probe>::Get(riid, object);
}

COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  return platform::com::RegisterClassRecord(
      {kProbeProgId, kProbeClsid, platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(kProbeClsid);
}
