// A described test component (see Described.h): an integration that answers
// its type information and icons, carries its two bitmaps as resources and
// describes its catalogue entries.

#include "tests/components/described/Described.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"

// Serves canned COM objects from a fixed class table, kClasses, whose rows depend on whether
// DESCRIBED_LOADER is defined. Class lookup, registration and unregistration all work from that
// table, and an object finds its own type information there through its template index. The bitmap
// and catalogue exports work without creating any object: one hands out bytes built in memory, the
// other passes entries to a callback.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer();

namespace {

// A row's position in kClasses is also the Index of the Described instantiation that serves it.
struct ClassInfo {
  const char* progId;
  CLSID clsid;
  const char* typeInfo;  // the GetIntegrationTypeInfo reply
};

#if defined(DESCRIBED_LOADER)
constexpr const char kLoaderTypeInfo[] =
    "<Type>Described Loader</Type><BaseName>DescribedLoader</BaseName>"
    "<ShortDisplayName>Loader</ShortDisplayName><ConnectionType>TCP</ConnectionType>";
// Order matters: DllGetClassObject pairs row 0 with Described<0> and row 1 with Described<1>. A
// further row would be registered by the loops below but could not be created until a branch is
// added there.
const ClassInfo kClasses[] = {
    {described::kLoaderProgId,
     {0xD5C0A7E0, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
     kLoaderTypeInfo},
    {described::kLoaderAssemblyChangeProgId,
     {0xD5C0A7E0, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
     kLoaderTypeInfo},
};
#else
const ClassInfo kClasses[] = {
    {described::kHotelProgId,
     {0xD5C0A7E0, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
     "<Type>Described Hotel</Type><BaseName>DescribedHotel</BaseName>"
     "<ConnectionList><Connection>Ethernet</Connection></ConnectionList>"},
};
#endif

// Widens each char to one UTF-16 unit, which is right for ASCII only. The length is passed
// explicitly, so empty text still gives an allocated, zero-length BSTR rather than null. By COM
// convention the caller frees it.
BSTR Allocate(std::string_view ascii) {
  const std::u16string units(ascii.begin(), ascii.end());
  return SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
}

// Checks the pointer before allocating, so a null `out` leaks nothing. On failed allocation `*out`
// is null.
HRESULT Reply(BSTR* out, std::string_view ascii) {
  if (out == nullptr) return E_POINTER;
  *out = Allocate(ascii);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Index makes each table row a distinct C++ type, as ClassFactory takes a type and not a row. Only
// the type information differs between instantiations.
template <std::size_t Index>
class Described final : public platform::com::ComObject<IIntegration, IAssemblyChange> {
 public:
  // Integration interface.
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) override {
    return Reply(reply, kClasses[Index].typeInfo);
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) override {
    // These numbers must stay the ones that IntegrationBitmapResource accepts.
    return Reply(reply, "<Small>1</Small><Large>2</Large>");
  }
  HRESULT COM_CALL EditSystemSetup(BSTR, BSTR, BSTR* newSetup) override {
    return Reply(newSetup, "<SystemData></SystemData>");
  }
  HRESULT COM_CALL GetFunctionList(BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL GetActiveXControl(BSTR, BSTR* reply) override {
    return Reply(reply, "<ControlName>None</ControlName>");
  }
  HRESULT COM_CALL SetControlData(BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL GetControlData(BSTR, BSTR, BSTR* controlData) override {
    return Reply(controlData, "");
  }
  HRESULT COM_CALL Startup(BSTR, BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL Shutdown(BSTR) override { return S_OK; }
  HRESULT COM_CALL RunCommand(BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL GetLastError(BSTR, BSTR* errorText) override { return Reply(errorText, ""); }
  HRESULT COM_CALL IsControlDataValid(BSTR, BSTR, BSTR* reply) override {
    return Reply(reply, "<Valid>true</Valid>");
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) override {
    return Reply(reply, "<HasSystemSetupDialog>false</HasSystemSetupDialog>");
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) override {
    return Reply(reply, "<HasSingleDeckLocation>true</HasSingleDeckLocation>");
  }
  HRESULT COM_CALL GetErrorAction(BSTR, BSTR* reply) override {
    return Reply(reply, "<Action>0</Action>");
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR, std::int32_t*) override { return S_OK; }

  // Assembly change interface.
  HRESULT COM_CALL GetLoadCommandList(BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL GetUnloadCommandList(BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL LoadFromDevice(BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL UnloadToDevice(BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL IsEmpty(BSTR, BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL SetNotEmpty(BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL HasBarcodeReader(BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL GetBarcode(BSTR, BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL EnableBarcode(BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL PrepareToUnload(BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL IsFull(BSTR, BSTR, BSTR* reply) override { return Reply(reply, ""); }
  HRESULT COM_CALL SetEmpty(BSTR, BSTR) override { return S_OK; }
};

// A packed 24-bit bitmap of `size` x `size` grey pixels.
std::vector<std::uint8_t> GreyBitmap(std::uint32_t size) {
  std::vector<std::uint8_t> out;
  // Lowest byte first, as the bitmap format wants: 40 becomes 28 00 00 00 in hex.
  const auto put32 = [&out](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // Rows are padded to a multiple of four bytes. Size 1 needs 3 bytes and gets (3 + 3) / 4 * 4 =
  // 4; size 2 needs 6 and gets 9 / 4 * 4 = 8.
  const std::uint32_t rowBytes = (size * 3 + 3) / 4 * 4;
  // The data starts at the 40-byte info header with no file header before it, the layout of a
  // bitmap resource. With the pixels, size 1 gives 44 bytes and size 2 gives 56.
  put32(40);
  put32(size);
  put32(size);
  out.push_back(1), out.push_back(0);   // planes
  out.push_back(24), out.push_back(0);  // bit count
  put32(0);                             // BI_RGB
  put32(rowBytes * size);
  put32(2835), put32(2835), put32(0), put32(0);
  // Fills only the added bytes, row padding included; the header stays as written.
  out.resize(out.size() + rowBytes * size, 0x80);
  return out;
}

// Both bitmaps are built once and kept in statics, so pointers into them outlast the call. Every
// number but 1 selects the large one, so the caller filters the number first.
const std::vector<std::uint8_t>& Bitmap(std::int32_t number) {
  static const std::vector<std::uint8_t> small = GreyBitmap(1);
  static const std::vector<std::uint8_t> large = GreyBitmap(2);
  return number == 1 ? small : large;
}

// Passes the address of a function in this module, so that the path found is this module's and not
// the host program's.
std::string ModulePath() {
  return platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (clsid == kClasses[0].clsid)
    return platform::com::ClassFactory<Described<0>>::Get(riid, object);
#if defined(DESCRIBED_LOADER)
  if (clsid == kClasses[1].clsid)
    return platform::com::ClassFactory<Described<1>>::Get(riid, object);
#endif
  // An unknown class leaves the caller a null pointer, not an old value.
  if (object != nullptr) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  for (const ClassInfo& c : kClasses) {
    // Stops at the first failure; rows registered before it stay registered.
    const HRESULT hr = platform::com::RegisterClassRecord({c.progId, c.clsid, ModulePath()});
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  // Results are ignored, so a class that cannot be removed does not keep the next from being
  // tried.
  for (const ClassInfo& c : kClasses) platform::com::UnregisterClassRecord(c.clsid);
  return S_OK;
}

// Returns 1 and lends a pointer into the module's own memory, which the caller must not free. For
// other numbers it returns 0 and leaves both outputs untouched.
COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(std::int32_t number,
                                                        const std::uint8_t** data,
                                                        std::uint32_t* size) {
  if (number != 1 && number != 2) return 0;
  const std::vector<std::uint8_t>& bytes = Bitmap(number);
  *data = bytes.data();
  *size = static_cast<std::uint32_t>(bytes.size());
  return 1;
}

COMPONENT_EXPORT std::int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                           void* context) {
  // E_POINTER is negative as a 32-bit integer, so it cannot be mistaken for an entry count.
  if (callback == nullptr) return E_POINTER;
  // The entries keep only c_str() pointers, so this string must be a named local that lives until
  // the callbacks have run.
  const std::string integrationIid = platform::com::FormatGuid(IIntegration::kIid);
#if defined(DESCRIBED_LOADER)
  const std::string assemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);
  // The second entry has no row in kClasses, so it is described but can be neither registered nor
  // created here.
  const IntegrationCatalogueEntry entries[] = {
      {sizeof(IntegrationCatalogueEntry), described::kLoaderProgId, integrationIid.c_str(),
       described::kLoaderAssemblyChangeProgId, assemblyChangeIid.c_str(), 1, 1, 0},
      {sizeof(IntegrationCatalogueEntry), described::kEscapedProgId, integrationIid.c_str(),
       nullptr, nullptr, 0, 0, 0},
  };
#else
  const IntegrationCatalogueEntry entries[] = {
      {sizeof(IntegrationCatalogueEntry), described::kHotelProgId, integrationIid.c_str(), nullptr,
       nullptr, 1, 0, 1},
  };
#endif
  // Entries go out in array order, during this call. They and the identifier strings are locals,
  // so a callback must copy what it wants to keep.
  for (const IntegrationCatalogueEntry& entry : entries) callback(context, &entry);
  return static_cast<std::int32_t>(std::size(entries));
}
