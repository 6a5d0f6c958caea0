#pragma once

// The benchmark integration: a component that answers every call at once
// from constant texts, so that a benchmark through it measures the library
// and the runtime, not the component.
//
// One module file, installed under as many names as a benchmark needs. A
// copy takes its identity from the number in its file name
// (kModulePrefix + three digits + ".so", e.g. "BenchIntegration007.so"
// serves number 7; a name without digits serves number 0):
//
//   program identifier   "Bench.Integration.007"
//   class identifier     kClsidBase with the number in its last four bytes
//   type                 "Bench Integration 007"
//   base name            "Bench007"
//
// Its type information lists one connection, its icons are its own bitmap
// resources 1 (16 x 16) and 2 (32 x 32), IsControlDataValid answers
// "<Valid>true</Valid>" and its catalogue function describes one entry
// without assembly change.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/Com.h"

namespace bench_integration {

inline constexpr char kModuleFileName[] = "bench_integration.so";
inline constexpr char kModulePrefix[] = "BenchIntegration";

inline constexpr CLSID kClsidBase = {
    0xB3E7C100, 0x5A1D, 0x4C2B, {0x8E, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};

// Three digits of `number` (0 to 999).
inline std::string Digits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", number % 1000);
  return text;
}

// The installed file name of copy `number`.
inline std::string ModuleFileName(int number) {
  return std::string(kModulePrefix) + Digits(number) + ".so";
}
inline std::string ProgId(int number) { return "Bench.Integration." + Digits(number); }
inline std::string Type(int number) { return "Bench Integration " + Digits(number); }
inline std::string BaseName(int number) { return "Bench" + Digits(number); }
inline CLSID Clsid(int number) {
  CLSID clsid = kClsidBase;
  for (int i = 0; i < 4; ++i) {
    clsid.Data4[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(number) >> (24 - 8 * i));
  }
  return clsid;
}

}  // namespace bench_integration
