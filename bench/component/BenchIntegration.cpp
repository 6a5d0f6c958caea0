// The benchmark integration (see BenchIntegration.h).

#include "bench/component/BenchIntegration.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"

// Declared ahead of its definition because ModulePath() needs its address.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer();

namespace {

std::string ModulePath() {
  // The address of a function in this module tells the runtime which file it was loaded from, and
  // that file name is what sets one copy apart from another.
  return platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
}

// The number in this copy's file name: the digits after the last
// kModulePrefix; 0 when there are none.
int OwnNumber() {
  // Worked out once per loaded copy. The search runs from the end, so a directory that also
  // contains the prefix does not win over the file name. For "BenchIntegration007.so" the digits
  // give 0, 0, then 7, and the dot ends the loop.
  static const int number = [] {
    const std::string path = ModulePath();
    const std::size_t prefix = path.rfind(bench_integration::kModulePrefix);
    if (prefix == std::string::npos) return 0;
    int n = 0;
    for (std::size_t i = prefix + std::strlen(bench_integration::kModulePrefix);
         i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i) {
      n = n * 10 + (path[i] - '0');
    }
    return n;
  }();
  return number;
}

// The replies, as UTF-16 once per copy, so that a call only allocates the
// BSTR it hands out.
struct Replies {
  // The one reply that differs between copies, filled in by TheReplies(); the others are the same
  // constants in each copy.
  std::u16string typeInfo;
  std::u16string icons = u"<Small>1</Small><Large>2</Large>";
  std::u16string valid = u"<Valid>true</Valid>";
  std::u16string setup = u"<SystemData><Position>1</Position></SystemData>";
  std::u16string noControl = u"<ControlName>None</ControlName>";
  std::u16string dialog = u"<HasSystemSetupDialog>true</HasSystemSetupDialog>";
  std::u16string singleDeck = u"<HasSingleDeckLocation>false</HasSingleDeckLocation>";
  std::u16string action = u"<Action>0</Action>";
};

// Turns each byte into one UTF-16 unit, which is right for ASCII only; a multi-byte UTF-8
// character would come out as several wrong ones.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Built on the first call and constant afterwards, so concurrent calls can read it without a lock.
const Replies& TheReplies() {
  static const Replies replies = [] {
    const int n = OwnNumber();
    Replies r;
    const std::string digits = bench_integration::Digits(n);
    r.typeInfo = Widen("<Type>" + bench_integration::Type(n) + "</Type><BaseName>" +
                       bench_integration::BaseName(n) +
                       "</BaseName><ShortDisplayName>Bench " + digits +
                       "</ShortDisplayName><LongDisplayName>Benchmark integration " + digits +
                       "</LongDisplayName><ConnectionType>TCP</ConnectionType><ConnectionList>"
                       "<Connection>TCP 1</Connection><Connection>TCP 2</Connection>"
                       "</ConnectionList>");
    return r;
  }();
  return replies;
}

// Hands a fresh BSTR to the caller, who must free it. An empty text still yields an allocated BSTR
// of length 0, so a null result means that memory ran out and not that the reply was empty.
HRESULT Reply(BSTR* out, const std::u16string& text) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Keeps no state between calls and ignores its input texts, so the answers do not depend on the
// instance, the order of calls or an earlier Startup.
class BenchIntegration final : public platform::com::ComObject<IIntegration> {
 public:
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().typeInfo);
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().icons);
  }
  // Answers with a fixed setup at once and opens no dialog, which would stall an unattended run.
  HRESULT COM_CALL EditSystemSetup(BSTR, BSTR, BSTR* newSetup) noexcept override {
    return Reply(newSetup, TheReplies().setup);
  }
  HRESULT COM_CALL GetFunctionList(BSTR, BSTR* reply) noexcept override {
    return Reply(reply, u"<FunctionList><Function>Move</Function></FunctionList>");
  }
  HRESULT COM_CALL GetActiveXControl(BSTR, BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().noControl);
  }
  // The data is accepted and dropped; GetControlData answers with an empty text whatever was set.
  HRESULT COM_CALL SetControlData(BSTR, BSTR, BSTR) noexcept override { return S_OK; }
  HRESULT COM_CALL GetControlData(BSTR, BSTR, BSTR* controlData) noexcept override {
    return Reply(controlData, u"");
  }
  HRESULT COM_CALL Startup(BSTR, BSTR, BSTR, BSTR) noexcept override { return S_OK; }
  HRESULT COM_CALL Shutdown(BSTR) noexcept override { return S_OK; }
  HRESULT COM_CALL RunCommand(BSTR, BSTR, BSTR) noexcept override { return S_OK; }
  HRESULT COM_CALL GetLastError(BSTR, BSTR* errorText) noexcept override {
    return Reply(errorText, u"");
  }
  HRESULT COM_CALL IsControlDataValid(BSTR, BSTR, BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().valid);
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().dialog);
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().singleDeck);
  }
  HRESULT COM_CALL GetErrorAction(BSTR, BSTR* reply) noexcept override {
    return Reply(reply, TheReplies().action);
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR, std::int32_t*) noexcept override { return S_OK; }
};

// A packed 24-bit bitmap of `size` x `size` pixels in two colours.
std::vector<std::uint8_t> MakeBitmap(std::uint32_t size) {
  std::vector<std::uint8_t> out;
  // Writes the low byte first, as the bitmap format requires: 40 becomes 28 00 00 00 in
  // hexadecimal.
  const auto put32 = [&out](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // Rows are padded to a multiple of 4 bytes. Size 16 needs 48 bytes and gets no padding, while
  // size 17 would need 51 and get 52.
  const std::uint32_t rowBytes = (size * 3 + 3) / 4 * 4;
  // The header starts with its own length, 40 bytes, which is the sum of the fields written up to
  // the pixel loop. No file header precedes it, as is usual for a bitmap kept as a resource.
  put32(40);
  put32(size);
  put32(size);
  out.push_back(1), out.push_back(0);   // planes
  out.push_back(24), out.push_back(0);  // bit count
  put32(0);                             // uncompressed
  put32(rowBytes * size);
  put32(2835), put32(2835), put32(0), put32(0);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < rowBytes; ++x) {
      // x / 3 is the pixel that the byte belongs to, so its three colour bytes are equal and give
      // a grey. Adding y shifts each row by one pixel, which makes a checkerboard: pixel 0 of row
      // 0 is 0x40, pixel 1 is 0xC0, and row 1 starts with 0xC0.
      out.push_back(static_cast<std::uint8_t>((x / 3 + y) % 2 != 0 ? 0xC0 : 0x40));
    }
  }
  return out;
}

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // A copy serves only the class with its own number. *object is already null here, so a refused
  // caller does not see a stale pointer.
  if (!(clsid == bench_integration::Clsid(OwnNumber()))) return CLASS_E_CLASSNOTAVAILABLE;
  return platform::com::ClassFactory<BenchIntegration>::Get(riid, object);
}

COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  const int n = OwnNumber();
  // Records the path of the copy that is running, so each installed copy has to be registered
  // through its own file.
  return platform::com::RegisterClassRecord(
      {bench_integration::ProgId(n), bench_integration::Clsid(n), ModulePath()});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(bench_integration::Clsid(OwnNumber()));
}

// Numbers 1 and 2 are the ones the icons reply names. The caller gets a pointer into static
// storage, which it must not free and which lasts while the module stays loaded. For another
// number the result is 0 and the outputs stay untouched.
COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(std::int32_t number,
                                                        const std::uint8_t** data,
                                                        std::uint32_t* size) {
  static const std::vector<std::uint8_t> small = MakeBitmap(16);
  static const std::vector<std::uint8_t> large = MakeBitmap(32);
  if (number != 1 && number != 2) return 0;
  const std::vector<std::uint8_t>& bytes = number == 1 ? small : large;
  *data = bytes.data();
  *size = static_cast<std::uint32_t>(bytes.size());
  return 1;
}

COMPONENT_EXPORT std::int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                           void* context) {
  if (callback == nullptr) return E_POINTER;
  const std::string progId = bench_integration::ProgId(OwnNumber());
  const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
  // The entry points into the two local strings, so its texts are good only during the callback,
  // which must copy what it wants to keep.
  const IntegrationCatalogueEntry entry = {
      sizeof(IntegrationCatalogueEntry), progId.c_str(), iid.c_str(), nullptr, nullptr, 0, 0, 0};
  callback(context, &entry);
  // The number of entries described, whereas a null callback gives the negative E_POINTER.
  return 1;
}
