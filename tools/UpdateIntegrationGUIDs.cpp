// Writes the component catalogue of an integration directory from the
// component modules installed there.
//
//   UpdateIntegrationGUIDs DIRECTORY
//
// Every module in DIRECTORY (files ending in the platform's module suffix,
// taken in the order of their file names) is described, in this order, by
//   1. its own exported catalogue function (integration/CatalogueDescription.h),
//   2. the description file beside it (support/ComponentDescription.h),
//   3. the class registry: the classes whose server is this module file,
//      each with the interface of its type library that matches the
//      integration interface's slots (platform/com/TypeLibrary.h).
// Each module is examined in a process of its own (this program, run with
// --examine) within a time limit, so a module that crashes, hangs or exits
// while it is loaded or asked costs only its own entries. Several modules are
// examined at once (at most kMostExaminations), and what each examination
// found is remembered beside the catalogue (IntegrationGUIDS.examined.txt):
// a module whose file is the same file as then (device, file number, size,
// modification and change times) and whose examination described it is not
// examined again. A module that none
// of the three describes is named with the reason on standard output and in
// the report beside the catalogue (IntegrationGUIDS.report.txt, one line
// "MODULE: REASON" per module, removed when there is nothing to report),
// which discovery and the host's doctor read.
//
// An entry of the previous catalogue that cannot be derived again while its
// module file is still installed and its program identifier registered (an
// integrator's hand-written entry, a module whose export broke) is kept,
// with a warning. The catalogue is replaced atomically, and only when its
// text changed: an unchanged catalogue is not touched.
//
// Exit codes: 0 when the catalogue is up to date; 1 when the directory
// cannot be read or trusted or the catalogue cannot be written (the reason
// on standard error); 2 for wrong usage.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/ComponentCallBridge.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/com/TypeLibrary.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"
#include "support/ComponentDescription.h"

namespace {

namespace cd = component_description;

constexpr char kToolName[] = "UpdateIntegrationGUIDs";
constexpr char kCatalogueFileName[] = "IntegrationGUIDS.xml";
constexpr char kReportFileName[] = "IntegrationGUIDS.report.txt";
constexpr char kExaminedFileName[] = "IntegrationGUIDS.examined.txt";
// How many modules are examined at once, each in a process of its own.
constexpr unsigned kMostExaminations = 8;
// Starts every record the examining child writes on its standard output,
// so that whatever the module itself prints there is never taken for one.
constexpr std::string_view kRecordMark = "\x1e" "UpdateIntegrationGUIDs\t";

using Entry = cd::CatalogueEntry;

void Warn(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kToolName, text.c_str()); }

void PrintUsage(std::FILE* out) { std::fprintf(out, "usage: %s DIRECTORY\n", kToolName); }

void PrintHelp() {
  PrintUsage(stdout);
  std::printf(
      "Writes DIRECTORY/%s, the catalogue of the integration components\n"
      "installed in DIRECTORY. Each module there (*%.*s, in file name order) is\n"
      "described by its exported %s function, else by the\n"
      "description file beside it (NAME%.*s), else by the class registry and the\n"
      "type library of its classes, each examined in a process of its own within\n"
      "INTEGRATIONS_EXAMINE_TIME_LIMIT seconds (10 by default). Modules described by\n"
      "none are named, with the reason, here and in DIRECTORY/%s.\n"
      "Entries of the previous catalogue whose module is still installed and\n"
      "registered are kept. The catalogue is written only when it changed.\n"
      "Exit codes: 0 catalogue up to date, 1 directory unreadable or catalogue not\n"
      "written, 2 wrong usage.\n",
      kCatalogueFileName, static_cast<int>(platform::com::kModuleSuffix.size()),
      platform::com::kModuleSuffix.data(), INTEGRATION_CATALOGUE_FUNCTION,
      static_cast<int>(cd::kSuffix.size()), cd::kSuffix.data(), kReportFileName);
}

// ---------------------------------------------------------------------------
// The examining child: --examine MODULE_PATH. It writes one record per line,
// each starting with kRecordMark and its fields separated by tabs:
//   entry  PROGID IID ACPROGID ACIID PRE POST ERO   (a described entry)
//   note   TEXT                                     (a warning about the module)
//   none   TEXT                                     (why the module describes nothing)
//   done                                            (the examination ended)

void Record(std::initializer_list<std::string_view> fields) {
  std::string line = "\n";
  line += kRecordMark;
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) line += '\t';
    first = false;
    // A field never carries the separators of the records.
    for (const char c : field) line += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void RecordEntry(const cd::Entry& e) {
  Record({"entry", e.progId, e.iid, e.assemblyChangeProgId, e.assemblyChangeIid,
          e.preErrorActionSupported ? "1" : "0", e.postErrorActionSupported ? "1" : "0",
          e.getErrorResponseOptionsSupported ? "1" : "0"});
}

struct ExportContext {
  int described = 0;
};

// Reads a field of `entry` only when the size the module declared covers it,
// so a module built against an earlier, shorter entry is read correctly.
template <typename T>
T FieldOf(const IntegrationCatalogueEntry* entry, T IntegrationCatalogueEntry::*field,
          std::size_t offset) {
  if (entry->size < offset + sizeof(T)) return T{};
  return entry->*field;
}

#define CATALOGUE_FIELD(entry, name) \
  FieldOf(entry, &IntegrationCatalogueEntry::name, offsetof(IntegrationCatalogueEntry, name))

std::string TextOr(const char* text, const char* fallback) {
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

void CollectEntry(void* context, const IntegrationCatalogueEntry* entry) noexcept {
  auto* collected = static_cast<ExportContext*>(context);
  try {
    if (entry == nullptr) {
      Record({"note", "an entry was null"});
      return;
    }
    cd::Entry e;
    e.progId = TextOr(CATALOGUE_FIELD(entry, progId), "");
    e.iid = TextOr(CATALOGUE_FIELD(entry, iid), "");
    e.assemblyChangeProgId = TextOr(CATALOGUE_FIELD(entry, assemblyChangeProgId), "none");
    // Without an assembly change program identifier the interface identifier
    // is never used; it is written as "none" too.
    e.assemblyChangeIid = e.assemblyChangeProgId == "none"
                              ? std::string("none")
                              : TextOr(CATALOGUE_FIELD(entry, assemblyChangeIid), "none");
    e.preErrorActionSupported = CATALOGUE_FIELD(entry, preErrorActionSupported) != 0;
    e.postErrorActionSupported = CATALOGUE_FIELD(entry, postErrorActionSupported) != 0;
    e.getErrorResponseOptionsSupported =
        CATALOGUE_FIELD(entry, getErrorResponseOptionsSupported) != 0;
    if (e.progId.empty() || e.iid.empty()) {
      Record({"note", "an entry without program or interface identifier (" + e.progId +
                          ") was left out"});
      return;
    }
    const std::string fault = cd::Validate(e);
    if (!fault.empty()) {
      Record({"note", "the entry " + e.progId + " was left out: " + fault});
      return;
    }
    RecordEntry(e);
    ++collected->described;
  } catch (const std::exception& error) {
    Record({"note", std::string("an entry could not be kept: ") + error.what()});
  }
}

// The classes the class registry serves from `modulePath`, each with the
// interfaces its type library declares.
void DescribeFromRegistry(const std::string& modulePath) {
  const std::string module = platform::path::CanonicalPath(modulePath);
  int registered = 0;
  int described = 0;
  std::string why;
  for (const platform::com::ClassRegistration& c : platform::com::ListClasses()) {
    if (c.progId.empty() || platform::path::CanonicalPath(c.modulePath) != module) continue;
    ++registered;
    platform::com::TypeLibraryInterfaces found;
    std::string error;
    if (!platform::com::FindIntegrationInterfaces(modulePath, c.clsid, &found, &error)) {
      why = c.progId + " is registered, but " + error;
      continue;
    }
    cd::Entry e;
    e.progId = c.progId;
    e.iid = found.integrationIid;
    if (!found.assemblyChangeIid.empty()) {
      // The assembly change interface is served by the same class.
      e.assemblyChangeProgId = c.progId;
      e.assemblyChangeIid = found.assemblyChangeIid;
    }
    RecordEntry(e);
    ++described;
  }
  if (described > 0) return;
  Record({"none", registered == 0
                      ? std::string("it serves no class of the class registry (register it first)")
                      : why});
}

int Examine(const std::string& modulePath) {
  std::string error;
  void* symbol =
      platform::com::FindModuleExport(modulePath, INTEGRATION_CATALOGUE_FUNCTION, &error);
  if (symbol == nullptr) {
    // FindModuleExport names the export when the module loaded without it.
    if (error.find(INTEGRATION_CATALOGUE_FUNCTION) == std::string::npos) {
      Record({"none", error});
    } else if (platform::com::FindModuleExport(modulePath, "DllGetClassObject", nullptr) ==
               nullptr) {
      Record({"notcomponent"});
    } else {
      Record({"noexport"});
    }
    Record({"done"});
    return 0;
  }
  const auto describe = reinterpret_cast<DescribeIntegrationCatalogueFunction>(symbol);
  ExportContext context;
  const std::int32_t result = describe(&CollectEntry, &context);
  if (result < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(result));
    Record({"none", std::string(INTEGRATION_CATALOGUE_FUNCTION) + " failed (hr=" + code + ")"});
  } else if (context.described == 0) {
    Record({"none", "it describes no integration"});
  }
  Record({"done"});
  return 0;
}

// ---------------------------------------------------------------------------
// The parent: one child per module.

struct Examination {
  std::vector<cd::Entry> entries;
  std::vector<std::string> notes;
  std::string none;         // why it describes nothing, when it does not
  bool noExport = false;    // it loaded and lacks the catalogue export
  bool notComponent = false;  // nor does it serve classes (no DllGetClassObject)
  bool registryAsked = false;
};

std::chrono::milliseconds ExamineTimeLimit() {
  double seconds = 10;
  if (const auto value = platform::environment::Find("INTEGRATIONS_EXAMINE_TIME_LIMIT");
      value && !value->empty()) {
    char* end = nullptr;
    const double parsed = std::strtod(value->c_str(), &end);
    if (end != value->c_str() && *end == '\0' && parsed > 0 && parsed < 1e6) seconds = parsed;
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// What the reading thread gathered; shared with it, so that a thread still
// blocked on a pipe that a module's own child holds open can be left behind.
struct Gathered {
  std::mutex mutex;
  std::condition_variable endedChanged;
  std::string text;
  bool ended = false;
};

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

void ParseRecords(const std::string& text, Examination* out, bool* done) {
  std::size_t at = 0;
  while ((at = text.find(kRecordMark, at)) != std::string::npos) {
    const std::size_t start = at + kRecordMark.size();
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a record cut by the child's end
    std::string_view line = std::string_view(text).substr(start, end - start);
    // Written in text mode on Windows: the line ends in CR LF there.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = Fields(line);
    at = end;
    if (f[0] == "done") {
      *done = true;
    } else if (f[0] == "noexport") {
      out->noExport = true;
    } else if (f[0] == "notcomponent") {
      out->noExport = true;
      out->notComponent = true;
    } else if (f[0] == "note" && f.size() == 2) {
      out->notes.emplace_back(f[1]);
    } else if (f[0] == "none" && f.size() == 2) {
      out->none = std::string(f[1]);
    } else if (f[0] == "entry" && f.size() == 8) {
      cd::Entry e{std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]),
                  f[5] == "1", f[6] == "1", f[7] == "1"};
      if (cd::Validate(e).empty()) out->entries.push_back(std::move(e));
    }
  }
}

std::string EndedHow(std::uint32_t code) {
  char text[64];
  if (code > 128 && code < 128 + 65) {
    std::snprintf(text, sizeof text, "it ended by signal %u while it was examined", code - 128);
  } else {
    std::snprintf(text, sizeof text, "it ended with exit code %u while it was examined", code);
  }
  return text;
}

// Runs `examiner` (this program, or its build of the module's machine) with
// --examine (and --registry for the class registry step) over one module.
Examination ExamineInChild(const std::string& examiner, const std::string& modulePath,
                           bool registry) {
  using namespace platform::process;
  Examination result;
  Handle readEnd, writeEnd;
  if (!CreatePipe(ParentEnd::kRead, &readEnd, &writeEnd)) {
    result.none = "the examining process could not be started (no pipe)";
    return result;
  }
  StartInfo info;
  info.applicationName = examiner;
  info.arguments = {registry ? "--examine-registry" : "--examine", modulePath};
  info.standardOutput = &writeEnd;
  info.showWindow = false;
  Process child;
  int error = 0;
  if (!StartProcess(info, &child, &error)) {
    result.none = "the examining process could not be started (error " + std::to_string(error) + ")";
    return result;
  }
  writeEnd.Close();
  auto gathered = std::make_shared<Gathered>();
  auto reader = std::make_shared<Handle>(std::move(readEnd));
  std::thread([gathered, reader] {
    char buffer[kPipeChunkSize];
    for (;;) {
      const std::ptrdiff_t n = ReadPipe(*reader, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(gathered->mutex);
      if (gathered->text.size() < (1u << 20)) gathered->text.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard<std::mutex> lock(gathered->mutex);
    gathered->ended = true;
    gathered->endedChanged.notify_all();
  }).detach();

  // Blocking waits with deadlines: the child's end and the pipe's end wake
  // this thread at once.
  const auto limit = ExamineTimeLimit();
  bool timedOut = false;
  if (!child.WaitForEnd(std::chrono::steady_clock::now() + limit)) {
    timedOut = true;
    child.Kill();
    // Until it has ended it holds the module file (on Windows, open).
    child.WaitForEnd(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  }
  std::string text;
  {
    // What the module's own children keep open is not waited for long.
    std::unique_lock<std::mutex> lock(gathered->mutex);
    gathered->endedChanged.wait_for(lock, std::chrono::seconds(1), [&] { return gathered->ended; });
    text = gathered->text;
  }
  std::uint32_t code = 0;
  const bool codeKnown = child.ExitCode(&code);
  bool done = false;
  ParseRecords(text, &result, &done);
  if (timedOut) {
    result = Examination{};
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3g", limit.count() / 1000.0);
    result.none = std::string("it did not answer within ") + seconds + " s and was ended";
  } else if (!done || !codeKnown || code != 0) {
    result = Examination{};
    result.none = codeKnown ? EndedHow(code) : "it ended while it was examined";
  }
  return result;
}

// `text` with every control character shown as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return text;
}

bool HasModuleSuffix(const std::string& name) {
  const std::string_view suffix = platform::com::kModuleSuffix;
  return name.size() > suffix.size() &&
         platform::text::EqualsIgnoreCase(std::string_view(name).substr(name.size() - suffix.size()),
                                          suffix);
}

bool ListModules(const std::string& directory, std::vector<std::string>* names,
                 std::string* error) {
  std::vector<std::string> entries;
  if (!platform::file::ListDirectory(directory, &entries, error)) return false;
  for (const std::string& name : entries) {
    if (HasModuleSuffix(name) && platform::file::StampOf(platform::path::Join(directory, name)).regular) {
      names->push_back(name);
    }
  }
  std::sort(names->begin(), names->end());
  return true;
}

// The module a catalogue entry names, as a path in `directory` when it is
// relative.
std::string ModulePathOf(const std::string& directory, const std::string& dllPath) {
  const bool absolute = !dllPath.empty() && (dllPath[0] == '/' || dllPath[0] == '\\' ||
                                             (dllPath.size() > 1 && dllPath[1] == ':'));
  return absolute ? dllPath : platform::path::Join(directory, dllPath);
}

// Writes `bytes` to `path` only when they differ from what is there; false
// when the write was needed and failed.
bool WriteWhenChanged(const std::string& path, const std::string& bytes, bool* written) {
  std::string present;
  *written = false;
  if (platform::file::ReadRegularFile(path, 64u << 20, &present) ==
          platform::file::ReadStatus::kRead &&
      present == bytes) {
    return true;
  }
  *written = true;
  return platform::file::ReplaceAtomically(path, bytes);
}

// ---------------------------------------------------------------------------
// What earlier runs found. The file beside the catalogue holds, for every
// module whose examination described it, the stamp of the module file that
// was examined and the records of the examination:
//
//   UpdateIntegrationGUIDs examined 1
//   catalogue SIZE HASH          (the catalogue's bytes then, FNV-1a, 64 bits)
//   module NAME DEVICE NODE SIZE MODIFIED CHANGED RECORD-FIELDS...
//
// all separated by tabs. It is used only while the catalogue holds the bytes
// written with it (remove or edit the catalogue and every module is examined
// again),
// only when it may be trusted as a module may (a file that others can write
// could name entries for modules it does not describe), and only for a module
// whose file has the same stamp now; a line that cannot be read costs its
// module a fresh examination, never an entry.

constexpr std::string_view kExaminedHeader = "UpdateIntegrationGUIDs examined 1";

struct Remembered {
  platform::file::FileStamp stamp;
  std::string records;  // the examination's records, as the child wrote them
  int entryLines = 0;
  bool unreadable = false;
};

using Memory = std::map<std::string, Remembered>;

// What the memory knows the catalogue's bytes by.
std::string CatalogueMark(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%zu\t%016llx", bytes.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

std::string StampText(const platform::file::FileStamp& stamp) {
  return std::to_string(stamp.device) + '\t' + std::to_string(stamp.node) + '\t' +
         std::to_string(stamp.size) + '\t' + std::to_string(stamp.modified) + '\t' +
         std::to_string(stamp.changed);
}

// Reads the five stamp fields starting at `f[at]`; false unless all are numbers.
bool ParseStamp(const std::vector<std::string_view>& f, std::size_t at,
                platform::file::FileStamp* stamp) {
  if (f.size() < at + 5) return false;
  std::uint64_t values[5];
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string_view text = f[at + i];
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    values[i] = value;
  }
  stamp->exists = stamp->regular = true;
  stamp->device = values[0];
  stamp->node = values[1];
  stamp->size = static_cast<std::int64_t>(values[2]);
  stamp->modified = static_cast<std::int64_t>(values[3]);
  stamp->changed = static_cast<std::int64_t>(values[4]);
  return true;
}

bool Rememberable(const std::string& fileName) {
  return !fileName.empty() && Printable(fileName) == fileName;
}

Memory ReadMemory(const std::string& directory) {
  Memory memory;
  const std::string path = platform::path::Join(directory, kExaminedFileName);
  std::string text;
  if (platform::file::ReadRegularFile(path, 16u << 20, &text) != platform::file::ReadStatus::kRead ||
      !platform::com::ModuleLoadRefusal(path).empty()) {
    return memory;
  }
  std::string_view rest = text;
  bool headerSeen = false;
  bool catalogueMatches = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // a cut last line is not used
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!headerSeen) {
      if (line != kExaminedHeader) return {};
      headerSeen = true;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    platform::file::FileStamp stamp;
    if (f[0] == "catalogue") {
      std::string catalogue;
      catalogueMatches =
          platform::file::ReadRegularFile(platform::path::Join(directory, kCatalogueFileName),
                                          64u << 20, &catalogue) ==
              platform::file::ReadStatus::kRead &&
          line.substr(f[0].size() + 1) == CatalogueMark(catalogue);
      continue;
    }
    if (f[0] != "module" || f.size() < 8 || !Rememberable(std::string(f[1]))) continue;
    Remembered& module = memory[std::string(f[1])];
    if (!ParseStamp(f, 2, &stamp) || (!module.records.empty() && !(module.stamp == stamp)) ||
        (f[7] != "entry" && f[7] != "note")) {
      module.unreadable = true;
      continue;
    }
    module.stamp = stamp;
    module.records += kRecordMark;
    for (std::size_t i = 7; i < f.size(); ++i) {
      if (i > 7) module.records += '\t';
      module.records += f[i];
    }
    module.records += '\n';
    if (f[7] == "entry") ++module.entryLines;
  }
  if (!catalogueMatches) return {};
  return memory;
}

// The examination remembered for `fileName` when its file is the one that
// was examined, every record of it read back.
std::optional<Examination> Recall(const Memory& memory, const std::string& fileName,
                                  const platform::file::FileStamp& now) {
  const auto found = memory.find(fileName);
  if (found == memory.end() || found->second.unreadable || !now.regular ||
      !(found->second.stamp == now)) {
    return std::nullopt;
  }
  Examination examined;
  bool done = false;
  ParseRecords(found->second.records, &examined, &done);
  if (examined.entries.empty() ||
      examined.entries.size() != static_cast<std::size_t>(found->second.entryLines) ||
      examined.noExport || !examined.none.empty()) {
    return std::nullopt;
  }
  return examined;
}

// The lines that remember one examination that described its module.
std::string MemoryLines(const std::string& fileName, const platform::file::FileStamp& stamp,
                        const Examination& examined) {
  const std::string head = "module\t" + fileName + '\t' + StampText(stamp) + '\t';
  std::string lines;
  for (const cd::Entry& e : examined.entries) {
    lines += head + "entry\t" + e.progId + '\t' + e.iid + '\t' + e.assemblyChangeProgId + '\t' +
             e.assemblyChangeIid + '\t' + (e.preErrorActionSupported ? "1" : "0") + '\t' +
             (e.postErrorActionSupported ? "1" : "0") + '\t' +
             (e.getErrorResponseOptionsSupported ? "1" : "0") + '\n';
  }
  for (const std::string& note : examined.notes) lines += head + "note\t" + note + '\n';
  return lines;
}

// The modules that are examined in a child of their own, with what each
// examination found (made now or remembered) and the stamp of the file.
struct Prepared {
  std::optional<Examination> examined;
  platform::file::FileStamp stamp;
  bool fresh = false;  // examined in this run
};

// Examines, several at a time, every module that DescribeModule would
// examine and that `memory` does not answer for.
std::vector<Prepared> ExamineModules(const std::string& directory,
                                     const std::vector<std::string>& modules,
                                     const Memory& memory) {
  std::vector<Prepared> prepared(modules.size());
  std::vector<std::size_t> queue;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::string path = platform::path::Join(directory, modules[i]);
    if (!platform::com::ModuleLoadRefusal(path).empty() ||
        !platform::com::ModuleMachineMismatch(path).empty()) {
      continue;  // DescribeModule says why without an examination
    }
    prepared[i].stamp = platform::file::StampOf(path);
    if (Rememberable(modules[i])) prepared[i].examined = Recall(memory, modules[i], prepared[i].stamp);
    if (!prepared[i].examined) queue.push_back(i);
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t at; (at = next.fetch_add(1)) < queue.size();) {
      Prepared& module = prepared[queue[at]];
      const std::string path = platform::path::Join(directory, modules[queue[at]]);
      module.examined = ExamineInChild(platform::path::HostExecutablePath(), path, false);
      module.fresh = true;
      // A file replaced while it was examined is not remembered.
      if (!(platform::file::StampOf(path) == module.stamp)) module.stamp = {};
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers =
      std::min<std::size_t>(std::min(cores, kMostExaminations), queue.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer at once: this thread examines the rest
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  return prepared;
}

// Remembers the examinations that described their modules, beside the
// catalogue as it now stands; written only when it changed.
void WriteMemory(const std::string& directory, const std::vector<std::string>& modules,
                 const std::vector<Prepared>& prepared, std::string_view catalogue) {
  const std::string path = platform::path::Join(directory, kExaminedFileName);
  std::string text;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const Prepared& module = prepared[i];
    if (!module.examined || module.examined->entries.empty() || !module.stamp.regular ||
        !Rememberable(modules[i])) {
      continue;
    }
    text += MemoryLines(modules[i], module.stamp, *module.examined);
  }
  if (text.empty()) {
    if (platform::file::StampOf(path).exists) platform::file::RemoveFile(path);
    return;
  }
  text = std::string(kExaminedHeader) + "\ncatalogue\t" + CatalogueMark(catalogue) + '\n' + text;
  bool written = false;
  // Only a help: when it cannot be written, the next run examines again.
  if (!WriteWhenChanged(path, text, &written)) Warn("cannot write " + path);
}

// What DescribeModule returns for a module that serves no class at all.
constexpr char kNotAComponent[] = "not a component module (it exports no DllGetClassObject)";

// Describes one module by the three ways, in order. Appends its entries and
// returns the reason when it yields none.
// `examined` is the module's examination when it was made beforehand.
std::string DescribeModule(const std::string& directory, const std::string& fileName,
                           std::optional<Examination> examined, std::vector<Entry>* entries) {
  const std::string modulePath = platform::path::Join(directory, fileName);
  const auto add = [&](const std::vector<cd::Entry>& found) {
    for (const cd::Entry& e : found) {
      std::printf("  %s\n", e.progId.c_str());
      entries->push_back(Entry{e, fileName});
    }
  };
  if (const std::string refusal = platform::com::ModuleLoadRefusal(modulePath); !refusal.empty()) {
    return refusal;
  }
  cd::Description description;
  std::string descriptionError;
  const std::string descriptionPath = cd::PathBeside(modulePath);
  const cd::ReadStatus described = cd::Read(descriptionPath, &description, &descriptionError);
  if (described == cd::ReadStatus::kInvalid) {
    Warn(fileName + ": the description file " + platform::path::FileNamePart(descriptionPath) +
         " is not used: " + descriptionError);
  }
  // A module of another machine cannot be loaded here: this program's build
  // of the module's machine examines it (integration/ComponentCallBridge.h
  // says where it is looked for); without one, only its description can say
  // what it is.
  std::string examiner = platform::path::HostExecutablePath();
  const std::string mismatch = platform::com::ModuleMachineMismatch(modulePath);
  const std::optional<std::string> otherExaminer =
      integration::bridge::ToolForModule(modulePath, "UpdateIntegrationGUIDs");
  if (otherExaminer && !otherExaminer->empty()) {
    examiner = *otherExaminer;
  } else if (!mismatch.empty()) {
    if (described == cd::ReadStatus::kRead && description.isolated) {
      add(description.entries);
      return {};
    }
    return mismatch + (described == cd::ReadStatus::kRead
                           ? " (its description does not mark it Isolated, so it would be "
                             "loaded into this host)"
                           : "");
  }

  if (!examined) examined = ExamineInChild(examiner, modulePath, false);
  for (const std::string& note : examined->notes) Warn(fileName + ": " + note);
  if (!examined->entries.empty()) {
    add(examined->entries);
    return {};
  }
  if (!examined->noExport) {
    // Loading failed, or the export failed or described nothing: a
    // description file still describes the module.
    if (described == cd::ReadStatus::kRead) {
      add(description.entries);
      return {};
    }
    return examined->none;
  }
  if (described == cd::ReadStatus::kRead) {
    add(description.entries);
    return {};
  }
  if (examined->notComponent) {
    // A library a component depends on (the platform runtime beside the
    // updater, a vendor's own DLL): no class, nothing to list, no report.
    return kNotAComponent;
  }
  Examination registry = ExamineInChild(examiner, modulePath, true);
  if (!registry.entries.empty()) {
    add(registry.entries);
    return {};
  }
  const std::string descriptionName = platform::path::FileNamePart(descriptionPath);
  return "it exports no " + std::string(INTEGRATION_CATALOGUE_FUNCTION) + ", " +
         (described == cd::ReadStatus::kInvalid
              ? "its description file " + descriptionName + " is not used (" + descriptionError + ")"
              : "has no description file (" + descriptionName + ")") +
         "; " + registry.none;
}

int Run(const std::string& directory) {
  std::vector<std::string> modules;
  std::string error;
  if (!ListModules(directory, &modules, &error)) {
    Warn("cannot read the integration directory " + directory + ": " + error);
    return 1;
  }
  if (const std::string refusal = platform::com::DirectoryLoadRefusal(directory); !refusal.empty()) {
    Warn("no module is loaded: " + refusal);
    return 1;
  }
  const std::vector<Prepared> prepared = ExamineModules(directory, modules, ReadMemory(directory));
  std::vector<Entry> entries;
  std::vector<std::string> report;
  int describing = 0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::string& module = modules[i];
    // Said before the module is examined, so that what the tool left behind
    // names the module it was busy with.
    std::printf("reading %s\n", Printable(module).c_str());
    std::fflush(stdout);
    const std::size_t before = entries.size();
    const std::string why = DescribeModule(directory, module, prepared[i].examined, &entries);
    if (entries.size() > before) {
      ++describing;
    } else if (why == kNotAComponent) {
      std::printf("  %s\n", kNotAComponent);
    } else {
      // One line per module whatever its name holds: a line break in a file
      // name must not read as another module's line.
      const std::string line = Printable(module) + ": " + Printable(why);
      std::printf("  not catalogued: %s\n", Printable(why).c_str());
      Warn("skipping " + line);
      report.push_back(line);
    }
    std::fflush(stdout);
  }

  // Entries of the previous catalogue that nothing derives now.
  const std::string catalogue = platform::path::Join(directory, kCatalogueFileName);
  std::string previousText;
  if (platform::file::ReadRegularFile(catalogue, 64u << 20, &previousText) ==
      platform::file::ReadStatus::kRead) {
    std::vector<Entry> previous;
    std::string why;
    if (!cd::ParseCatalogue(previousText, &previous, &why)) {
      Warn("the previous catalogue cannot be read, its entries are derived afresh: " + why);
    }
    for (const Entry& old : previous) {
      const bool derived = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.entry.progId == old.entry.progId;
      });
      if (derived) continue;
      const std::string modulePath = ModulePathOf(directory, old.dllPath);
      platform::com::ClassRegistration registration;
      if (!platform::file::StampOf(modulePath).regular) {
        Warn("the entry " + old.entry.progId + " is dropped: its module " + old.dllPath +
             " is not installed");
      } else if (!platform::com::FindClassByProgId(old.entry.progId, &registration)) {
        Warn("the entry " + old.entry.progId + " is dropped: it is not registered");
      } else {
        Warn("kept the entry " + old.entry.progId + " of the previous catalogue: its module " +
             old.dllPath + " is installed and registered, but nothing describes it now");
        std::printf("  kept %s\n", old.entry.progId.c_str());
        entries.push_back(old);
        const std::string name = Printable(platform::path::FileNamePart(old.dllPath));
        report.erase(std::remove_if(report.begin(), report.end(),
                                    [&](const std::string& line) {
                                      return line.compare(0, name.size() + 2, name + ": ") == 0;
                                    }),
                     report.end());
      }
    }
  }

  bool written = false;
  const std::string catalogueBytes = platform::file::ToTextMode(cd::CatalogueText(entries));
  if (!WriteWhenChanged(catalogue, catalogueBytes, &written)) {
    Warn("cannot write the catalogue " + catalogue);
    return 1;
  }
  WriteMemory(directory, modules, prepared, catalogueBytes);
  const std::string reportPath = platform::path::Join(directory, kReportFileName);
  std::string reportText;
  for (const std::string& line : report) reportText += line + "\n";
  bool reportWritten = false;
  if (report.empty()) {
    if (platform::file::StampOf(reportPath).exists) platform::file::RemoveFile(reportPath);
  } else if (!WriteWhenChanged(reportPath, platform::file::ToTextMode(reportText), &reportWritten)) {
    Warn("cannot write the report " + reportPath);
  }
  std::printf("%s %zu %s from %d of %zu %s %s %s\n", written ? "wrote" : "unchanged:",
              entries.size(), entries.size() == 1 ? "entry" : "entries", describing,
              modules.size(), modules.size() == 1 ? "module" : "modules",
              written ? "to" : "in", catalogue.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintHelp();
    return 0;
  }
  try {
    if (argc == 3 && std::strcmp(argv[1], "--examine") == 0) return Examine(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--examine-registry") == 0) {
      DescribeFromRegistry(argv[2]);
      Record({"done"});
      return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
      PrintUsage(stderr);
      return 2;
    }
    return Run(argv[1]);
  } catch (const std::exception& error) {
    Warn(std::string("failed: ") + error.what());
    return 1;
  }
}
