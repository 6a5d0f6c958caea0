#pragma once

// Components in a process of their own (internal to the library).
//
// A module that is isolated runs in a component process (the program
// integration-surrogate) instead of the host's: the library creates its
// classes there and hands the proxy a local object with the same interface,
// whose every method goes over the process's private channel and back. The
// proxy cannot tell the two apart, so every rule, message and reply check is
// the same on both paths.
//
// Which modules are isolated: those named by INTEGRATIONS_ISOLATED (file
// names or paths separated by ';', or '*' for every module), those whose
// description file beside them asks for it, and always those built for
// another machine than the host's. The default is in-process.
//
// The program is integration-surrogate beside the library (or in the bin
// directory beside the library's lib directory), INTEGRATIONS_SURROGATE when
// set. A module of the other Windows machine is served by that machine's
// build of it, in a directory named after the machine beside the library
// ("i686", "x86_64"), or INTEGRATIONS_SURROGATE_I686 /
// INTEGRATIONS_SURROGATE_X86_64 when set.
//
// One component process serves one module, for every object the library
// made of it; it ends when the last of them is released. A call fails as a
// component failure, without touching the host, when the process crashes,
// exits, sends what is not a frame, or does not answer within
// INTEGRATIONS_CALL_LIMIT_SECONDS (seconds, a decimal fraction allowed; 300
// when unset or not a number; 0 waits for ever). The process is then ended
// if it still runs, and started again on the next call; after failures in a
// row, starts wait a growing time (0.25 s doubling, at most 30 s) and calls
// meanwhile fail at once. The failed call answers kComponentProcessFailed;
// the next GetLastError for the same device answers what happened; the
// event goes to the debug channel, to the audit trail as a component process
// event (kOrqComponentProcessEvent, a row no saved event is owed for) when
// enhanced security is on, and to the event handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Com.h"
#include "platform/gdi/BitmapHandle.h"

namespace integration::isolation {

inline constexpr char kIsolatedVariable[] = "INTEGRATIONS_ISOLATED";
inline constexpr char kCallLimitVariable[] = "INTEGRATIONS_CALL_LIMIT_SECONDS";
// The component process program, when it is not the one beside the library.
inline constexpr char kSurrogateVariable[] = "INTEGRATIONS_SURROGATE";
inline constexpr char kSurrogateName[] = "integration-surrogate";

// The result of a call that the component process could not answer
// (the code of an RPC call that failed).
inline constexpr HRESULT kComponentProcessFailed = static_cast<HRESULT>(0x800706BEu);
// The result of a creation whose component process could not be started.
inline constexpr HRESULT kComponentProcessNotStarted = static_cast<HRESULT>(0x80080005u);

enum class Isolation {
  kInProcess,
  kSetting,       // INTEGRATIONS_ISOLATED names it
  kDescription,   // its description file asks for it
  kArchitecture,  // it is built for another machine than the host
};

// Whether, and why, the module at `modulePath` runs in a process of its own.
Isolation IsolationOf(const std::string& modulePath);
// "in-process", "isolated (setting)", "isolated (description)",
// "isolated (other architecture)".
const char* IsolationText(Isolation isolation);

// Creates class `clsid` of the module at `modulePath` in the module's
// component process (started when none runs) and stores in `*object` a
// local object that forwards `iid`'s methods to it, laid out as
// IAssemblyChange when `assemblyChange`, else as IIntegration. The result is
// the component process's CoCreateInstance result, or
// kComponentProcessNotStarted; `*object` is null on failure.
HRESULT CreateIsolated(const std::string& modulePath, REFCLSID clsid, REFIID iid,
                       bool assemblyChange, void** object);

// True when `component` is such a local object.
bool IsIsolatedObject(IUnknown* component);

// For such an object: the bitmap LoadComponentBitmap would give
// (BitmapSources.h), with the module's resource read by its component
// process, so that no code of the module runs in the host; null when the
// process could not answer. Nullopt for a component of the host's process.
std::optional<platform::gdi::BitmapHandle> IsolatedComponentBitmap(IUnknown* component,
                                                                   const std::string& componentPath,
                                                                   std::int32_t number,
                                                                   std::string_view ending);

// Told every failure of a component process, with the text that
// GetLastError answers for it. Called on the thread whose call failed; null
// removes the handler.
using EventHandler = std::function<void(const std::string& text)>;
void SetEventHandler(EventHandler handler);

}  // namespace integration::isolation
