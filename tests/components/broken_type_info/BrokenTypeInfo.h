#pragma once

// A broken integration component: the module BrokenTypeInfo serves "Broken.TypeInfo",
// describes itself to the catalogue updater like any component, and registers
// like one, but its GetIntegrationTypeInfo fails with kTypeInfoError and its
// GetLastError (with any instance name) answers kLastErrorText. The library
// shows that text and leaves the integration out; the module's file name
// sorts before the shipped simulated modules, so the updater lists it first
// and discovery meets it before the usable ones.

#include <cstdint>
#include <string>

#include "platform/com/ModuleLoader.h"

namespace broken_type_info {

inline const std::string kModule =
    std::string("BrokenTypeInfo").append(platform::com::kModuleSuffix);
inline constexpr char kProgId[] = "Broken.TypeInfo";
inline constexpr std::int32_t kTypeInfoError = static_cast<std::int32_t>(0x80040301u);
inline constexpr char kLastErrorText[] =
    "Broken type information: the device's identity memory did not answer";

}  // namespace broken_type_info
