#pragma once

// Included at the end of every source that the calling-convention check
// compiles (cmake/ComCallCheck.cmake), with COM_CALL set to an attribute that
// changes the calling convention. A module entry point declared or defined
// without COM_CALL is then a function of the plain type; each assertion
// fails when one exists. A source that defines none passes: the fallback
// overloads below keep every name declared, and none of them has the plain
// type.

#include "platform/com/Com.h"

namespace com_call_check {
struct Absent {};
}  // namespace com_call_check

com_call_check::Absent DllGetClassObject(com_call_check::Absent);
com_call_check::Absent DllRegisterServer(com_call_check::Absent);
com_call_check::Absent DllUnregisterServer(com_call_check::Absent);
com_call_check::Absent DllCanUnloadNow(com_call_check::Absent);

namespace com_call_check {

template <typename Plain>
concept PlainDllGetClassObject = requires {
  static_cast<Plain>(&::DllGetClassObject);
};
template <typename Plain>
concept PlainDllRegisterServer = requires {
  static_cast<Plain>(&::DllRegisterServer);
};
template <typename Plain>
concept PlainDllUnregisterServer = requires {
  static_cast<Plain>(&::DllUnregisterServer);
};
template <typename Plain>
concept PlainDllCanUnloadNow = requires {
  static_cast<Plain>(&::DllCanUnloadNow);
};

static_assert(!PlainDllGetClassObject<HRESULT (*)(REFCLSID, REFIID, void**)>,
              "DllGetClassObject is declared without COM_CALL");
static_assert(!PlainDllRegisterServer<HRESULT (*)()>,
              "DllRegisterServer is declared without COM_CALL");
static_assert(!PlainDllUnregisterServer<HRESULT (*)()>,
              "DllUnregisterServer is declared without COM_CALL");
static_assert(!PlainDllCanUnloadNow<HRESULT (*)()>, "DllCanUnloadNow is declared without COM_CALL");

}  // namespace com_call_check
