// What the service, its clients and the commands share: where the service of
// a host tree keeps its files, which tree this program belongs to, and the
// names of result codes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/path/Path.h"
#include "tools/host/Commands.h"
#include "tools/host/Service.h"

namespace host {

// Gathers small helpers that keep no state between calls. One derives every service file path from
// a tree root, so callers passing the same root get the same socket, lock, token and log. The
// others find the tree from the running executable or turn times, command words, pending changes
// and result codes into text. ResultCodeHex has an answer for any code, ResultCodeName only for
// those in its table.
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
  // The cut has to keep the trailing separator, as ".." is appended directly: /opt/host/bin/tool
  // becomes /opt/host/bin/.. and then /opt/host.
  return platform::path::CanonicalPath(platform::path::CutAfterLastSeparator(executable) + "..");
}

std::string NowUtc() {
  using namespace std::chrono;
  // Whole seconds are needed here, since a finer remainder would not convert to hh_mm_ss<seconds>
  // below.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

std::string CommandText(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (word == "--json") continue;
    // An empty word is quoted too, or it would vanish from the text.
    const bool quote = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    // The separator depends on the text so far, not on the position, so a skipped leading "--json"
    // leaves no space in front.
    text += (text.empty() ? "" : " ") + (quote ? "\"" + word + "\"" : word);
  }
  return text;
}

std::string DescribePending(const std::vector<PendingChange>& pending) {
  constexpr std::size_t kNamed = 5;
  std::string text;
  for (std::size_t i = 0; i < pending.size() && i < kNamed; ++i) {
    text += (i ? ", '" : "'") + pending[i].command + "' (" + pending[i].by + ", " + pending[i].time + ")";
  }
  // Seven pending changes give five named ones and " and 2 more"; the check also keeps the
  // unsigned subtraction from wrapping.
  if (pending.size() > kNamed) text += " and " + std::to_string(pending.size() - kNamed) + " more";
  return text;
}

std::string ResultCodeHex(std::int32_t code) {
  char buffer[16];
  // %X takes an unsigned value: -2147467259 prints as 0x80004005.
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
  // An unlisted code gives an empty string.
  return {};
}

}  // namespace host
