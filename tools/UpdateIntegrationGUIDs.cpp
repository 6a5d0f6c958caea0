// Writes the component catalogue of an integration directory from the
// component modules installed there.
//
//   UpdateIntegrationGUIDs DIRECTORY
//
// Every module in DIRECTORY (files ending in the platform's module suffix,
// taken in the order of their file names) is loaded into this process and
// asked for its catalogue entries through its exported catalogue function
// (integration/CatalogueDescription.h). A module that cannot be loaded, does
// not export the function, fails or describes nothing is skipped with a
// warning on standard error. The catalogue DIRECTORY/IntegrationGUIDS.xml is
// then replaced atomically, also when no module described anything.
//
// Exit codes: 0 when the catalogue was written; 1 when the directory cannot
// be read or the catalogue cannot be written (the reason on standard error);
// 2 for wrong usage.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "platform/com/ModuleLoader.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace {

constexpr char kToolName[] = "UpdateIntegrationGUIDs";
constexpr char kCatalogueFileName[] = "IntegrationGUIDS.xml";

struct Entry {
  std::string progId;
  std::string iid;
  std::string dllPath;
  std::string assemblyChangeProgId;
  std::string assemblyChangeIid;
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;
};

void Warn(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kToolName, text.c_str()); }

void PrintUsage(std::FILE* out) { std::fprintf(out, "usage: %s DIRECTORY\n", kToolName); }

void PrintHelp() {
  PrintUsage(stdout);
  std::printf(
      "Writes DIRECTORY/%s, the catalogue of the integration components\n"
      "installed in DIRECTORY. Each module there (*%.*s, in file name order) is loaded\n"
      "and asked for its entries through its exported %s function;\n"
      "modules that cannot be loaded or describe nothing are skipped with a warning.\n"
      "Exit codes: 0 catalogue written, 1 directory unreadable or catalogue not\n"
      "written, 2 wrong usage.\n",
      kCatalogueFileName, static_cast<int>(platform::com::kModuleSuffix.size()),
      platform::com::kModuleSuffix.data(), INTEGRATION_CATALOGUE_FUNCTION);
}

// True for characters that XML 1.0 cannot carry in any form: the C0
// controls other than tab, line feed and carriage return. A value holding
// one would make the whole catalogue unreadable.
bool HoldsForbiddenCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
}

void AppendEscaped(std::string_view text, std::string* out) {
  for (const char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&apos;";
        break;
      // Escaped so that they survive the reader's line-end normalisation.
      case '\r':
        *out += "&#13;";
        break;
      case '\n':
        *out += "&#10;";
        break;
      case '\t':
        *out += "&#9;";
        break;
      default:
        *out += c;
        break;
    }
  }
}

void AppendField(const char* name, std::string_view value, std::string* out) {
  *out += "    <";
  *out += name;
  *out += ">";
  AppendEscaped(value, out);
  *out += "</";
  *out += name;
  *out += ">\n";
}

std::string CatalogueText(const std::vector<Entry>& entries) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IntegrationGUIDs>\n";
  for (const Entry& e : entries) {
    text += "  <Integration>\n";
    AppendField("ProgId", e.progId, &text);
    AppendField("IID", e.iid, &text);
    AppendField("DllPath", e.dllPath, &text);
    AppendField("AssemblyChangeProgId", e.assemblyChangeProgId, &text);
    AppendField("AssemblyChangeIID", e.assemblyChangeIid, &text);
    AppendField("PreErrorActionSupported", e.preErrorAction ? "true" : "false", &text);
    AppendField("PostErrorActionSupported", e.postErrorAction ? "true" : "false", &text);
    AppendField("GetErrorResponseOptionsSupported", e.errorResponseOptions ? "true" : "false",
                &text);
    text += "  </Integration>\n";
  }
  text += "</IntegrationGUIDs>\n";
  return text;
}

// What one module's description yields while the catalogue function runs.
struct Description {
  std::string moduleFileName;
  std::vector<Entry> entries;
  std::vector<std::string> problems;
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
  auto* description = static_cast<Description*>(context);
  try {
    if (entry == nullptr) {
      description->problems.push_back("an entry was null");
      return;
    }
    Entry e;
    e.progId = TextOr(CATALOGUE_FIELD(entry, progId), "");
    e.iid = TextOr(CATALOGUE_FIELD(entry, iid), "");
    e.dllPath = description->moduleFileName;
    const char* assemblyChangeProgId = CATALOGUE_FIELD(entry, assemblyChangeProgId);
    e.assemblyChangeProgId = TextOr(assemblyChangeProgId, "none");
    // Without an assembly change program identifier the interface identifier
    // is never used; it is written as "none" too.
    e.assemblyChangeIid = e.assemblyChangeProgId == "none"
                              ? std::string("none")
                              : TextOr(CATALOGUE_FIELD(entry, assemblyChangeIid), "none");
    e.preErrorAction = CATALOGUE_FIELD(entry, preErrorActionSupported) != 0;
    e.postErrorAction = CATALOGUE_FIELD(entry, postErrorActionSupported) != 0;
    e.errorResponseOptions = CATALOGUE_FIELD(entry, getErrorResponseOptionsSupported) != 0;
    if (e.progId.empty() || e.iid.empty()) {
      description->problems.push_back("an entry without program or interface identifier (" +
                                      e.progId + ") was left out");
      return;
    }
    for (const std::string* value :
         {&e.progId, &e.iid, &e.assemblyChangeProgId, &e.assemblyChangeIid}) {
      if (HoldsForbiddenCharacter(*value)) {
        description->problems.push_back("the entry " + e.progId +
                                        " holds a control character and was left out");
        return;
      }
    }
    description->entries.push_back(std::move(e));
  } catch (const std::exception& error) {
    description->problems.push_back(std::string("an entry could not be kept: ") + error.what());
  }
}

// Asks one module for its entries. Warnings go to standard error; the
// entries come back (none when the module is skipped).
std::vector<Entry> DescribeModule(const std::string& directory, const std::string& fileName) {
  const std::string modulePath = platform::path::Join(directory, fileName);
  std::string error;
  void* symbol =
      platform::com::FindModuleExport(modulePath, INTEGRATION_CATALOGUE_FUNCTION, &error);
  if (symbol == nullptr) {
    Warn("skipping " + fileName + ": " + error);
    return {};
  }
  const auto describe = reinterpret_cast<DescribeIntegrationCatalogueFunction>(symbol);
  Description description;
  description.moduleFileName = fileName;
  const std::int32_t result = describe(&CollectEntry, &description);
  for (const std::string& problem : description.problems) Warn(fileName + ": " + problem);
  if (result < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(result));
    Warn("skipping " + fileName + ": " + INTEGRATION_CATALOGUE_FUNCTION + " failed (hr=" + code +
         ")");
    return {};
  }
  if (description.entries.empty()) {
    Warn("skipping " + fileName + ": it describes no integration");
  }
  return std::move(description.entries);
}

bool ListModules(const std::string& directory, std::vector<std::string>* names,
                 std::string* error) {
  std::vector<std::string> entries;
  if (!platform::file::ListDirectory(directory, &entries, error)) return false;
  const std::string_view suffix = platform::com::kModuleSuffix;
  for (const std::string& name : entries) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) == 0 &&
        platform::file::StampOf(platform::path::Join(directory, name)).regular) {
      names->push_back(name);
    }
  }
  std::sort(names->begin(), names->end());
  return true;
}

int Run(const std::string& directory) {
  std::vector<std::string> modules;
  std::string error;
  if (!ListModules(directory, &modules, &error)) {
    Warn("cannot read the integration directory " + directory + ": " + error);
    return 1;
  }
  std::vector<Entry> entries;
  int describing = 0;
  for (const std::string& module : modules) {
    // Said before loading, so that a module that takes the tool down is named
    // in what the tool left behind.
    std::printf("reading %s\n", module.c_str());
    std::fflush(stdout);
    std::vector<Entry> found = DescribeModule(directory, module);
    if (found.empty()) continue;
    ++describing;
    for (Entry& e : found) {
      std::printf("  %s\n", e.progId.c_str());
      entries.push_back(std::move(e));
    }
  }
  const std::string catalogue = platform::path::Join(directory, kCatalogueFileName);
  if (!platform::file::ReplaceTextAtomically(catalogue, CatalogueText(entries))) {
    Warn("cannot write the catalogue " + catalogue);
    return 1;
  }
  std::printf("wrote %zu %s from %d of %zu %s to %s\n", entries.size(),
              entries.size() == 1 ? "entry" : "entries", describing, modules.size(),
              modules.size() == 1 ? "module" : "modules", catalogue.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintHelp();
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    PrintUsage(stderr);
    return 2;
  }
  try {
    return Run(argv[1]);
  } catch (const std::exception& error) {
    Warn(std::string("failed: ") + error.what());
    return 1;
  }
}
