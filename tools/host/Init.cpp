#include "tools/host/Init.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/IntegrationManager.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "tools/HostOutput.h"
#include "tools/host/Commands.h"
#include "tools/host/Doctor.h"
#include "tools/host/InitSystem.h"

namespace host::init {

namespace {

// A program or library larger than this is no file of the package.
constexpr std::size_t kMaxFileBytes = std::size_t{512} << 20;

constexpr std::string_view kSettingsTemplate =
    "; Enhanced security of this host tree: whether the changes to device setups\n"
    "; are recorded in an audit trail, and where that trail is kept.\n"
    ";\n"
    "; Enabled  1 (on) or 0 (off); also true/false, yes/no, on/off. Switch it with\n"
    ";          \"integration-host security on\" or \"integration-host security off\n"
    ";          --reason TEXT\": both record the switch in the audit trail, which an\n"
    ";          edit of this file does not. A damaged value counts as on.\n"
    "; Mode     the enhanced-security mode the library reports (a whole number).\n"
    "; AuditDatabase  the audit trail (an SQLite database); a relative path is\n"
    ";          taken from this file's directory. Default: AuditTrail.db beside it.\n"
    "; AuditKeyFile   optional: a file that only its owner can read or write,\n"
    ";          holding the key of each record's MAC, so that a trail rewritten\n"
    ";          with a recomputed chain is found out by \"integration-host audit\n"
    ";          --verify\".\n"
    "[EnhancedSecurity]\n"
    "Enabled=1\n"
    "Mode=2\n"
    ";AuditDatabase=AuditTrail.db\n"
    ";AuditKeyFile=audit.key\n";

std::string Canonical(const std::string& path) { return platform::path::CanonicalPath(path); }

std::string DirectoryOf(const std::string& path) {
  std::string directory = platform::path::CutAfterLastSeparator(path);
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
  return directory;
}

bool Inside(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() + 1 && path.starts_with(directory) &&
         (path[directory.size()] == '/' || path[directory.size()] == '\\');
}

class Steps {
 public:
  explicit Steps(HostOutput& out) : out_(out) {}

  // One step's record; `state` is "created", "updated", "unchanged",
  // "kept" (there already, and left as it is whatever it holds) or
  // "skipped" (nothing to do it with).
  void Report(const std::string& step, const std::string& path, const std::string& state,
              const std::string& detail = {}) {
    out_.BeginObject();
    out_.Field("step", step);
    out_.Field("path", path);
    out_.Field("state", state);
    if (!detail.empty()) out_.Field("detail", detail);
    out_.EndObject();
    if (state == "created" || state == "updated") ++changes_;
  }

  // Copies the regular file `from` to `to` (its directory made when
  // missing) when `to` is missing or holds other bytes, with `from`'s
  // permissions. False with `*error` when it cannot.
  bool Copy(const std::string& step, const std::string& from, const std::string& to,
            std::string* error) {
    std::string bytes;
    const platform::file::ReadStatus read = platform::file::ReadRegularFile(from, kMaxFileBytes, &bytes);
    if (read != platform::file::ReadStatus::kRead) {
      *error = "cannot read " + from + ": " + platform::file::Describe(read);
      return false;
    }
    std::string present;
    const platform::file::ReadStatus there = platform::file::ReadRegularFile(to, kMaxFileBytes, &present);
    if (there == platform::file::ReadStatus::kRead && present == bytes) {
      Report(step, to, "unchanged");
      return true;
    }
    if (there != platform::file::ReadStatus::kRead && there != platform::file::ReadStatus::kMissing) {
      *error = "cannot replace " + to + ": " + platform::file::Describe(there);
      return false;
    }
    if (!platform::file::CreateDirectories(DirectoryOf(to))) {
      *error = "cannot create the directory " + DirectoryOf(to);
      return false;
    }
    std::string why;
    if (!platform::file::ReplaceAtomically(to, bytes, &why)) {
      *error = "cannot write " + to + ": " + why;
      return false;
    }
    // A new file gets the package file's permissions (a program stays
    // executable); a replaced one keeps its own.
    if (there == platform::file::ReadStatus::kMissing) platform::file::CopyPermissions(from, to);
    Report(step, to, there == platform::file::ReadStatus::kMissing ? "created" : "updated");
    return true;
  }

  bool Directory(const std::string& step, const std::string& path, std::string* error) {
    const platform::file::FileStamp stamp = platform::file::StampOf(path);
    if (stamp.directory) {
      Report(step, path, "unchanged");
      return true;
    }
    if (stamp.exists || !platform::file::CreateDirectories(path)) {
      *error = "cannot create the directory " + path + (stamp.exists ? ": something else is there" : "");
      return false;
    }
    Report(step, path, "created");
    return true;
  }

  int Changes() const { return changes_; }

 private:
  HostOutput& out_;
  int changes_ = 0;
};

// Where this program's package keeps its files: the program's own path and
// the directory above its bin/.
struct Package {
  std::string program;  // this program
  std::string bin;      // its directory
  std::string prefix;   // the directory above
};

Package ThisPackage() {
  Package package;
  package.program = platform::com::ModulePathOf(reinterpret_cast<const void*>(&MakeTree));
  package.bin = DirectoryOf(package.program);
  package.prefix = Canonical(platform::path::Join(package.bin, ".."));
  return package;
}

// The first of `candidates` that is a regular file, or empty.
std::string FirstFile(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (platform::file::StampOf(candidate).regular) return candidate;
  }
  return {};
}

// The file of the library that holds `address`, where the package keeps
// it; empty when the library is not a file of its own (a static build) or
// lies outside the package.
std::string LibraryFile(const void* address, const Package& package) {
  const std::string file = platform::com::ModulePathOf(address);
  if (file.empty() || Canonical(file) == Canonical(package.program)) return {};
  return Inside(Canonical(file), package.prefix) ? file : std::string();
}

// A directory may become a tree when it is missing, empty, or holds one.
std::string RefusalOf(const std::string& tree) {
  const platform::file::FileStamp stamp = platform::file::StampOf(tree);
  if (!stamp.exists) return {};
  if (!stamp.directory) return tree + " exists and is not a directory; nothing was written";
  std::vector<std::string> names;
  std::string why;
  if (!platform::file::ListDirectory(tree, &names, &why)) {
    return "cannot read the directory " + tree + ": " + why + "; nothing was written";
  }
  if (names.empty()) return {};
  for (const char* part : {"bin", "Integrations", "Registry", "Security", "Components"}) {
    if (platform::file::StampOf(platform::path::Join(tree, part)).directory) return {};
  }
  return tree + " is not empty and holds no host tree (no bin/, Integrations/, Registry/ or "
                "Security/); nothing was written: choose a new or empty directory";
}

}  // namespace

bool MakeTree(const Options& options, HostOutput& out, std::string* error) {
  const Package package = ThisPackage();
  const std::string tree =
      Canonical(options.directory.empty() ? platform::path::Join(platform::path::CutAfterLastSeparator(
                                                                     platform::path::HostExecutablePath()),
                                                                 "..")
                                          : options.directory);
  out.Field("tree", tree);
  if (const std::string refusal = RefusalOf(tree); !refusal.empty()) {
    *error = refusal;
    return false;
  }
  // Every later path is the one the tree's own commands use: the registry
  // and the settings as `--root TREE` finds them.
  platform::path::SetHostExecutablePath(platform::path::Join(
      platform::path::Join(tree, "bin"), platform::path::ExecutableFileName("integration-host")));
  Steps steps(out);
  out.BeginArray("steps");
  const auto fail = [&](const std::string& why) {
    out.EndArray();
    *error = why;
    return false;
  };
  if (!steps.Directory("tree", tree, error)) return fail(*error);
  const std::string integrations = Canonical(CIntegrationManager::GetIntegrationDirectory());

  // The programs and the libraries they load, at the places the package
  // gives them (bin/ and lib/ below the tree).
  const std::string bin = platform::path::Join(tree, "bin");
  if (!steps.Copy("host program", package.program,
                  platform::path::Join(bin, platform::path::ExecutableFileName("integration-host")), error)) {
    return fail(*error);
  }
  for (const char* tool : {"integration-surrogate", "integration-check", "RegisterComponent"}) {
    const std::string from = platform::path::Join(package.bin, platform::path::ExecutableFileName(tool));
    if (!platform::file::StampOf(from).regular) continue;
    if (!steps.Copy(tool, from, platform::path::Join(bin, platform::path::ExecutableFileName(tool)), error)) {
      return fail(*error);
    }
  }
  const std::string runtime =
      LibraryFile(reinterpret_cast<const void*>(&platform::com::RegistryDirectory), package);
  for (const std::string& library :
       {LibraryFile(reinterpret_cast<const void*>(&CIntegrationManager::GetIntegrationDirectory), package),
        runtime, LibraryFile(reinterpret_cast<const void*>(&OrqGetAuditDatabasePath), package)}) {
    if (library.empty()) continue;
    const std::string relative = Canonical(library).substr(package.prefix.size() + 1);
    if (!steps.Copy("library", library, platform::path::Join(tree, relative), error)) return fail(*error);
  }

  // The catalogue updater in the integration directory, where discovery
  // runs it; on Windows with the platform runtime beside it.
  const std::string updaterName = platform::path::ExecutableFileName("UpdateIntegrationGUIDs");
  const std::string updater =
      FirstFile({platform::path::Join(package.bin, updaterName),
                 platform::path::Join(platform::path::Join(package.prefix, "Integrations"), updaterName)});
  if (updater.empty()) return fail("the catalogue updater " + updaterName + " is not beside " + package.program);
  if (!steps.Directory("integration directory", integrations, error)) return fail(*error);
  if (!steps.Copy("catalogue updater", updater, platform::path::Join(integrations, updaterName), error)) {
    return fail(*error);
  }
  if (kUpdaterNeedsRuntimeBeside && !runtime.empty() &&
      !steps.Copy("updater's runtime", runtime,
                  platform::path::Join(integrations, platform::path::FileNamePart(runtime)), error)) {
    return fail(*error);
  }

  // The text scanner, which reads every reply and the configuration file,
  // in Components/ and registered.
  const std::string scannerName = "text_scanner" + std::string(platform::com::kModuleSuffix);
  const std::string libraryDirectory = runtime.empty() ? package.bin : DirectoryOf(runtime);
  const std::string scannerSource = FirstFile(
      {platform::path::Join(platform::path::Join(libraryDirectory, "integrations"), scannerName),
       platform::path::Join(libraryDirectory, scannerName),
       platform::path::Join(platform::path::Join(package.prefix, "lib/integrations"), scannerName),
       platform::path::Join(platform::path::Join(package.prefix, "lib"), scannerName),
       platform::path::Join(platform::path::Join(package.prefix, "Components"), scannerName)});
  if (scannerSource.empty()) return fail("the text scanner " + scannerName + " is not in this package");
  const std::string scanner = platform::path::Join(platform::path::Join(tree, "Components"), scannerName);
  if (!steps.Copy("text scanner", scannerSource, scanner, error)) return fail(*error);
  platform::com::ClassRegistration registration;
  const bool registered = platform::com::FindClassByProgId("Tarsk.Parse", &registration);
  const std::string registry = Canonical(platform::com::RegistryDirectory());
  if (registered && Canonical(registration.modulePath) == Canonical(scanner)) {
    steps.Report("text scanner registered", registry, "unchanged");
  } else if (registered && kRegistryIsTheTreesOwn) {
    // The tree's own registry is its data: a registration someone made is
    // not replaced; doctor says whether it serves.
    steps.Report("text scanner registered", registry, "kept",
                 "Tarsk.Parse is registered for " + registration.modulePath +
                     "; register the tree's scanner with RegisterComponent " + scanner +
                     " to use it instead");
  } else {
    const HRESULT hr = platform::com::RegisterModule(scanner);
    if (FAILED(hr)) {
      return fail("cannot register the text scanner " + scanner + " in " + registry + ": " +
                  ResultCodeText(hr));
    }
    steps.Report("text scanner registered", registry, registered ? "updated" : "created",
                 registered ? "Tarsk.Parse was registered for " + registration.modulePath : "");
  }

  // The enhanced-security settings, from the template when there are none.
  const std::optional<std::string> named = platform::environment::Find("ORQEXTAPP_SETTINGS");
  const std::string settings =
      named && !named->empty()
          ? *named
          : platform::path::Join(platform::path::Join(tree, "Security"), "EnhancedSecurity.ini");
  const platform::file::FileStamp settingsStamp = platform::file::StampOf(settings);
  if (settingsStamp.exists) {
    // The tree's settings, kept whatever they say.
    steps.Report("enhanced-security settings", settings, "kept",
                 settingsStamp.regular ? "" : "not a regular file; doctor says why it cannot be read");
  } else {
    std::string why;
    if (!platform::file::CreateDirectories(DirectoryOf(settings)) ||
        !platform::file::ReplaceAtomically(settings, platform::file::ToTextMode(kSettingsTemplate), &why)) {
      return fail("cannot write the enhanced-security settings " + settings + (why.empty() ? "" : ": " + why));
    }
    steps.Report("enhanced-security settings", settings, "created", "enhanced security on (Mode 2)");
  }

  // The bash completion, for this user.
  if (options.completion && kInstallsBashCompletion) {
    const std::string directory = UserCompletionDirectory();
    const std::string source = FirstFile(
        {platform::path::Join(package.prefix, "share/bash-completion/completions/integration-host"),
         CompletionScriptInSources()});
    if (directory.empty() || source.empty()) {
      steps.Report("bash completion", directory, "skipped",
                   source.empty() ? "the completion script is not in this package"
                                  : "no home directory to install it in");
    } else if (!steps.Copy("bash completion", source, platform::path::Join(directory, "integration-host"),
                           error)) {
      return fail(*error);
    }
  }
  out.EndArray();
  out.Number("changes", steps.Changes());
  out.Field("result", steps.Changes() == 0 ? "the tree was complete: nothing was changed"
                                           : "the tree is ready");
  out.Field("next", "integration-host --root \"" + tree + "\" install MODULE");
  return true;
}

}  // namespace host::init
