#pragma once

// Included at the end of every source that the calling-convention check
// compiles (cmake/ComCallCheck.cmake), with COM_CALL set to an attribute that
// changes the calling convention. A module entry point declared or defined
// without COM_CALL is then a function of the plain type, and the assertion
// for it fails. A source that declares none passes: the fallback overload
// keeps each name declared, and it does not have the plain type.

#include "platform/com/Com.h"

namespace com_call_check {
struct Absent {};
}  // namespace com_call_check

#define COM_CALL_CHECK_ENTRY_POINT(name, plainType)                              \
  com_call_check::Absent name(com_call_check::Absent);                           \
  namespace com_call_check {                                                     \
  template <typename Plain>                                                      \
  concept Plain##name = requires {                                               \
    static_cast<Plain>(&::name);                                                 \
  };                                                                             \
  static_assert(!Plain##name<plainType>, #name " is declared without COM_CALL"); \
  }

COM_CALL_CHECK_ENTRY_POINT(DllGetClassObject, HRESULT (*)(REFCLSID, REFIID, void**))
COM_CALL_CHECK_ENTRY_POINT(DllRegisterServer, HRESULT (*)())
COM_CALL_CHECK_ENTRY_POINT(DllUnregisterServer, HRESULT (*)())
COM_CALL_CHECK_ENTRY_POINT(DllCanUnloadNow, HRESULT (*)())

#undef COM_CALL_CHECK_ENTRY_POINT
