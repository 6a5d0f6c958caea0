// What the service, its clients and the commands share: where the service of
// a host tree keeps its files, which tree this program belongs to, and the
// names of result codes.

#include <cstdint>
#include <cstdio>

#include "platform/path/Path.h"
#include "tools/host/Commands.h"
#include "tools/host/Service.h"

namespace host {

ServicePaths ServicePathsFor(const std::string& root) {
  ServicePaths paths;
  paths.root = root;
  paths.runDirectory = platform::path::Join(root, "Run");
  paths.socket = platform::path::Join(paths.runDirectory, "integration-host.sock");
  paths.lock = platform::path::Join(paths.runDirectory, "service.lock");
  paths.token = platform::path::Join(paths.runDirectory, "token");
  paths.log = platform::path::Join(paths.runDirectory, "service.log");
  return paths;
}

std::string HostTreeRoot() {
  const std::string executable = platform::path::HostExecutablePath();
  return platform::path::CanonicalPath(platform::path::CutAfterLastSeparator(executable) + "..");
}

std::string ResultCodeHex(std::int32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string ResultCodeName(std::int32_t code) {
  struct Name {
    std::uint32_t code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {0x00000000u, "S_OK"},          {0x00000001u, "S_FALSE"},
      {0x80004001u, "E_NOTIMPL"},     {0x80004002u, "E_NOINTERFACE"},
      {0x80004003u, "E_POINTER"},     {0x80004005u, "E_FAIL"},
      {0x8000FFFFu, "E_UNEXPECTED"},  {0x80070005u, "E_ACCESSDENIED"},
      {0x8007000Eu, "E_OUTOFMEMORY"}, {0x80070057u, "E_INVALIDARG"},
      {0x80040110u, "CLASS_E_NOAGGREGATION"}, {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE"},
      {0x80040154u, "REGDB_E_CLASSNOTREG"},   {0x80040151u, "REGDB_E_WRITEREGDB"},
      {0x800401F3u, "CO_E_CLASSSTRING"},      {0x800401F8u, "CO_E_DLLNOTFOUND"},
      {0x800401F9u, "CO_E_ERRORINDLL"},       {0x80020009u, "DISP_E_EXCEPTION"},
  };
  for (const Name& name : kNames) {
    if (name.code == static_cast<std::uint32_t>(code)) return name.name;
  }
  return {};
}

}  // namespace host
