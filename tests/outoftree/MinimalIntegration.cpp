// A minimal integration component: one class, "Minimal.Integration", of type
// "Minimal Device" with one connection, that accepts every call. It
// registers itself, describes itself to the catalogue updater and carries
// its two bitmaps as resources.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"
#include "platform/text/Text.h"

// Provides one COM class that answers its interface calls with fixed XML fragments or plain
// success, keeping no device state between calls. The exported functions are the way in:
// DllRegisterServer records the program identifier, class identifier and module path,
// DllGetClassObject then hands out a factory for that class, and DllUnregisterServer removes the
// record. DescribeIntegrationCatalogue and IntegrationBitmapResource need no object and can be
// called on the loaded module directly. The bitmap numbers that GetIcons reports are the ones
// IntegrationBitmapResource accepts, so the two must change together.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer();

namespace {

constexpr char kProgId[] = "Minimal.Integration";
// Registration, removal and the class check in DllGetClassObject all use this one value; a copy
// registered under an earlier value would no longer be found by DllUnregisterServer.
constexpr CLSID kClsid = {
    0x3F1A9C20, 0x7B44, 0x4E0D, {0x9A, 0x61, 0x52, 0x0C, 0x8E, 0x17, 0x44, 0x01}};

// Hands the caller a newly allocated BSTR; the caller frees it.
HRESULT Answer(BSTR* out, std::string_view text) {
  if (out == nullptr) return E_POINTER;
  // SysAllocStringLen counts UTF-16 units, not bytes, so the text is converted first and its
  // converted size is passed on.
  const std::u16string units = platform::text::Utf8ToUtf16(text);
  *out = SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Holds no fields: replies are literals and the instance arguments are ignored, so two objects, or
// two devices on one object, get identical answers.
class MinimalIntegration final : public platform::com::ComObject<IIntegration> {
 public:
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) override {
    return Answer(reply,
                  "<Type>Minimal Device</Type><BaseName>Minimal</BaseName>"
                  "<LongDisplayName>Minimal Device (out of tree)</LongDisplayName>"
                  "<ConnectionList><Connection>Bench</Connection></ConnectionList>");
  }
  // Resource numbers of the module's own bitmaps (IntegrationBitmapResource).
  HRESULT COM_CALL GetIcons(BSTR* reply) override {
    return Answer(reply, "<Small>1</Small><Large>2</Large>");
  }
  // Returns the same setup whatever instance or current setup is passed in; the caller's existing
  // setup is not merged into the reply.
  HRESULT COM_CALL EditSystemSetup(BSTR, BSTR, BSTR* newSetup) override {
    return Answer(newSetup, "<SystemData><speed>1</speed></SystemData>");
  }
  HRESULT COM_CALL GetFunctionList(BSTR, BSTR* reply) override {
    return Answer(reply, "<FunctionList><Function>Status</Function></FunctionList>");
  }
  HRESULT COM_CALL GetActiveXControl(BSTR, BSTR* reply) override {
    return Answer(reply, "<ControlName>None</ControlName>");
  }
  // Accepts the data without storing it, so a following GetControlData still answers "ready".
  HRESULT COM_CALL SetControlData(BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL GetControlData(BSTR, BSTR, BSTR* data) override { return Answer(data, "ready"); }
  HRESULT COM_CALL Startup(BSTR, BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL Shutdown(BSTR) override { return S_OK; }
  HRESULT COM_CALL RunCommand(BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT COM_CALL GetLastError(BSTR, BSTR* text) override { return Answer(text, ""); }
  HRESULT COM_CALL IsControlDataValid(BSTR, BSTR, BSTR* reply) override {
    return Answer(reply, "<Valid>true</Valid>");
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) override {
    return Answer(reply, "<HasSystemSetupDialog>false</HasSystemSetupDialog>");
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) override {
    return Answer(reply, "<HasSingleDeckLocation>false</HasSingleDeckLocation>");
  }
  HRESULT COM_CALL GetErrorAction(BSTR, BSTR* reply) override {
    return Answer(reply, "<Action>0</Action>");
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR, std::int32_t*) override { return S_OK; }
};

// A packed 24-bit device-independent bitmap (information header, then the
// bottom-up rows, each padded to four bytes) of one colour.
std::vector<std::uint8_t> SolidBitmap(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  // Rounds the row up to a multiple of four bytes, as the bitmap format requires. A width of 3
  // gives 9 bytes of pixels and (9 + 3) / 4 * 4 = 12; a width of 16 gives 48, which needs no
  // padding.
  const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  put(40, 4);  // header size
  put(width, 4);
  put(height, 4);
  put(1, 2);   // planes
  put(24, 2);  // bits per pixel
  put(0, 4);   // no compression
  // Size of the pixel rows without the header: 48 * 16 = 768 for the small bitmap, which makes 808
  // bytes in all.
  put(rowBytes * height, 4);
  // Horizontal and vertical resolution in pixels per metre, then the two palette counts, zero
  // because 24-bit pixels carry their colour directly. These 16 bytes complete the 40 announced at
  // the start.
  put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    // The lowest byte is written first, so the value goes out as 57, 8B, 2E.
    for (std::uint32_t x = 0; x < width; ++x) put(0x2E8B57, 3);  // blue, green, red
    bytes.resize(bytes.size() + rowBytes - width * 3, 0);
  }
  return bytes;
}

}  // namespace

COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(std::int32_t number,
                                                        const std::uint8_t** data,
                                                        std::uint32_t* size) {
  // Static storage keeps the buffers alive after the return, so the caller can go on reading
  // through the pointer it gets and must not free it. Both sizes are built on the first call,
  // whichever number was asked for.
  static const std::vector<std::uint8_t> small = SolidBitmap(16, 16);
  static const std::vector<std::uint8_t> large = SolidBitmap(32, 30);
  // An unknown number returns 0 before the output arguments are touched, so the caller must test
  // the result before reading them.
  if (number != 1 && number != 2) return 0;
  const std::vector<std::uint8_t>& bitmap = number == 1 ? small : large;
  *data = bitmap.data();
  *size = static_cast<std::uint32_t>(bitmap.size());
  return 1;
}

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!(clsid == kClsid)) {
    if (object != nullptr) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return platform::com::ClassFactory<MinimalIntegration>::Get(riid, object);
}

COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  // The function's own address lies inside this module, which ties the recorded path to this
  // library and not to the program that loaded it.
  return platform::com::RegisterClassRecord(
      {kProgId, kClsid,
       platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(kClsid);
}

COMPONENT_EXPORT int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                      void* context) {
  if (callback == nullptr) return E_POINTER;
  // Must stay a named local: the entry holds a bare pointer into this string, which has to remain
  // valid until the callback returns.
  const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
  // Value initialization clears the whole entry, so fields not assigned below reach the callback
  // as zero or null.
  IntegrationCatalogueEntry entry{};
  entry.size = sizeof entry;
  entry.progId = kProgId;
  entry.iid = iid.c_str();
  entry.postErrorActionSupported = 1;
  // The entry lives on this stack frame, so a callback that wants to keep anything has to copy it
  // before returning.
  callback(context, &entry);
  return 1;
}
