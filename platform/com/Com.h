#pragma once

// The COM runtime: result codes, GUIDs, the two base interfaces, BSTRs,
// program identifier look-up and in-process component creation.
//
// Interfaces are abstract classes without data and without a virtual
// destructor, so that slot n of an interface is its n-th virtual function,
// counting IUnknown's QueryInterface as slot 0. Components implement them and
// hand out pointers; callers never delete them, they call Release.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Export.h"

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using OLECHAR = char16_t;
// A length-prefixed, zero-terminated UTF-16 string owned by the COM allocator.
using BSTR = OLECHAR*;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);

// Server contexts for CoCreateInstance.
constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr std::uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr std::uint32_t CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr std::uint32_t CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace platform::com {

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in any
// case, braces required, nothing before or after). Returns false and leaves
// `*out` unchanged on any other text.
PLATFORM_API bool ParseGuid(std::u16string_view text, GUID* out);
PLATFORM_API bool ParseGuid(std::string_view text, GUID* out);

// Formats as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
PLATFORM_API std::string FormatGuid(const GUID& guid);

// A COM failure raised where the design raises instead of returning: the
// result code and a description (possibly empty).
class PLATFORM_API ComError : public std::runtime_error {
 public:
  explicit ComError(HRESULT code, std::string description = {});
  HRESULT Error() const noexcept { return code_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  HRESULT code_;
  std::string description_;
};

}  // namespace platform::com

// Slot 0 QueryInterface, 1 AddRef, 2 Release.
class IUnknown {
 public:
  static constexpr IID kIid = {0x00000000, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept = 0;
  virtual ULONG COM_CALL AddRef() noexcept = 0;
  virtual ULONG COM_CALL Release() noexcept = 0;

 protected:
  ~IUnknown() = default;
};

// Slots 3 to 6. The library never calls them; components may answer E_NOTIMPL.
class IDispatch : public IUnknown {
 public:
  static constexpr IID kIid = {0x00020400, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT COM_CALL GetTypeInfoCount(std::uint32_t* count) noexcept = 0;
  virtual HRESULT COM_CALL GetTypeInfo(std::uint32_t index, std::uint32_t locale,
                                       void** typeInfo) noexcept = 0;
  virtual HRESULT COM_CALL GetIDsOfNames(REFIID riid, OLECHAR** names, std::uint32_t nameCount,
                                         std::uint32_t locale, std::int32_t* dispIds) noexcept = 0;
  virtual HRESULT COM_CALL Invoke(std::int32_t dispId, REFIID riid, std::uint32_t locale,
                                  std::uint16_t flags, void* params, void* result,
                                  void* exceptionInfo, std::uint32_t* argumentError) noexcept = 0;

 protected:
  ~IDispatch() = default;
};

// Slot 3 CreateInstance, slot 4 LockServer.
class IClassFactory : public IUnknown {
 public:
  static constexpr IID kIid = {0x00000001, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT COM_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept = 0;
  virtual HRESULT COM_CALL LockServer(int lock) noexcept = 0;

 protected:
  ~IClassFactory() = default;
};

#ifdef _WIN32
// On Windows these are the system's own, from ole32 and oleaut32, declared
// here with the system's binary interface: the library's types have the
// system's layout, so no translation sits between them. The system's
// functions work only on a thread that initialised COM, and that is the
// host's to do, as a single-threaded apartment (components are apartment
// objects with custom interfaces and no proxies: created from a
// multi-threaded apartment they answer E_NOINTERFACE). Their results on
// misuse are the system's (a null program identifier gives E_INVALIDARG).
extern "C" {
__declspec(dllimport) BSTR __stdcall SysAllocString(const OLECHAR* text);
__declspec(dllimport) BSTR __stdcall SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
__declspec(dllimport) void __stdcall SysFreeString(BSTR text);
__declspec(dllimport) std::uint32_t __stdcall SysStringLen(BSTR text);
__declspec(dllimport) HRESULT __stdcall CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
__declspec(dllimport) HRESULT __stdcall IIDFromString(const OLECHAR* text, IID* iid);
__declspec(dllimport) HRESULT __stdcall CoCreateInstance(REFCLSID clsid, IUnknown* outer,
                                                        std::uint32_t context, REFIID riid,
                                                        void** object);
__declspec(dllimport) HRESULT __stdcall OleRun(IUnknown* object);
}
#else
// BSTR allocation. Every function accepts null where a BSTR is expected.
// SysAllocString copies up to the terminating zero; SysAllocStringLen copies
// `length` units (or leaves them zero when `text` is null). Both return null
// when memory cannot be had.
extern "C" {
PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
PLATFORM_API void SysFreeString(BSTR text);
PLATFORM_API std::uint32_t SysStringLen(BSTR text);
}

// Looks a program identifier up in the class registry. CO_E_CLASSSTRING when
// it is not registered (or `progId` is null), S_OK otherwise.
PLATFORM_API HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);

// Converts "{8-4-4-4-12}" text into an interface identifier. E_INVALIDARG for
// any other text.
PLATFORM_API HRESULT IIDFromString(const OLECHAR* text, IID* iid);

// Creates a registered class. In-process servers only: `context` must include
// CLSCTX_INPROC_SERVER; aggregation is refused. Loads the class's module (it
// stays loaded), asks its DllGetClassObject for the class factory and the
// factory for `riid`. On failure `*object` is null and the result says why:
// REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND, CO_E_ERRORINDLL or the factory's code.
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context,
                                      REFIID riid, void** object);

// Puts an object into the running state. In-process objects run as soon as
// they exist, so this checks the pointer and answers S_OK.
PLATFORM_API HRESULT OleRun(IUnknown* object);

#endif

// The entry points that a component module exports, as the runtime calls
// them (platform/com/ComponentModule.h declares them).
using DllGetClassObjectFunction = HRESULT(COM_CALL*)(REFCLSID, REFIID, void**);
using DllRegisterServerFunction = HRESULT(COM_CALL*)();
