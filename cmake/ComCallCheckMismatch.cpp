// Code that the calling-convention check must reject, one mistake per
// MISTAKE value (0: none); compiled by the tests of the check, never built.

#include "platform/com/ComObject.h"

namespace {

#if MISTAKE == 1
// An override without the macro.
class Forgetful final : public IClassFactory {
 public:
  HRESULT COM_CALL QueryInterface(REFIID, void**) noexcept override { return E_NOTIMPL; }
  ULONG COM_CALL AddRef() noexcept override { return 1; }
  ULONG COM_CALL Release() noexcept override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL LockServer(int) noexcept override { return S_OK; }
};
#elif MISTAKE == 2
// A member-function pointer without the macro.
[[maybe_unused]] HRESULT (IUnknown::*const kQuery)(REFIID, void**) = &IUnknown::QueryInterface;
#endif

}  // namespace

#if MISTAKE == 3
// An entry point without the macro.
COMPONENT_EXPORT HRESULT DllRegisterServer() { return S_OK; }
#endif

#include "cmake/ComCallCheckEntryPoints.h"
