#pragma once

// The hostile test component: one integration class and one assembly change
// class that answer like a healthy plate loader, except in the methods that
// the orders file names. The file (path in HOSTILE_INTEGRATION_ORDERS) is
// read afresh on every call; each line is "<Method> <action>":
//   crash   writes through a null pointer
//   hang    sleeps for ever
//   exit    ends the process with exit code 3
//   fail    answers E_FAIL
// GetLastError answers kLastErrorText. Every call appends "<Method>
// <first argument>" to the file named by HOSTILE_INTEGRATION_CALLS, when
// set, so a test sees which calls reached the component.

namespace hostile {

inline constexpr char kProgId[] = "Test.Hostile";
inline constexpr char kAssemblyChangeProgId[] = "Test.Hostile.AssemblyChange";
inline constexpr char kOrdersVariable[] = "HOSTILE_INTEGRATION_ORDERS";
inline constexpr char kCallsVariable[] = "HOSTILE_INTEGRATION_CALLS";
inline constexpr char kLastErrorText[] = "the hostile component's own error";
inline constexpr char kTypeInfo[] =
    "<Type>Hostile Loader</Type><BaseName>Hostile</BaseName>"
    "<ConnectionType>None</ConnectionType>";

}  // namespace hostile
