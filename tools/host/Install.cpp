#include "tools/host/Install.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "integration/BitmapSources.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"

namespace host::install {

namespace {

// A module or bitmap larger than this is no component file.
constexpr std::size_t kMaxModuleBytes = std::size_t{512} << 20;

std::string Canonical(const std::string& path) { return platform::path::CanonicalPath(path); }

// The bitmap files that the library looks for beside a module: its file
// name with the module suffix replaced by each ending.
std::vector<std::string> BitmapFilesOf(const std::string& modulePath) {
  const std::string_view suffix = platform::com::kModuleSuffix;
  const std::string base = modulePath.substr(0, modulePath.size() - suffix.size());
  return {base + std::string(integration_bitmaps::kSmallEnding),
          base + std::string(integration_bitmaps::kLargeEnding)};
}

bool EndsWithModuleSuffix(const std::string& path) {
  const std::string_view suffix = platform::com::kModuleSuffix;
  if (path.size() <= suffix.size()) return false;
  std::string end = path.substr(path.size() - suffix.size());
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == suffix;
}

// Copies the regular file `from` over `to` atomically. The file before, if
// any, goes to `*before` (nullopt: there was none).
bool CopyRegularFile(const std::string& from, const std::string& to,
                     std::optional<std::string>* before, std::string* error) {
  std::string bytes;
  const platform::file::ReadStatus read = platform::file::ReadRegularFile(from, kMaxModuleBytes, &bytes);
  if (read != platform::file::ReadStatus::kRead) {
    *error = "cannot read " + from + ": " + platform::file::Describe(read);
    return false;
  }
  std::string old;
  const platform::file::ReadStatus previous = platform::file::ReadRegularFile(to, kMaxModuleBytes, &old);
  if (previous == platform::file::ReadStatus::kRead) {
    *before = std::move(old);
  } else if (previous != platform::file::ReadStatus::kMissing) {
    *error = "cannot replace " + to + ": " + platform::file::Describe(previous);
    return false;
  } else {
    *before = std::nullopt;
  }
  std::string why;
  if (!platform::file::ReplaceAtomically(to, bytes, &why)) {
    *error = "cannot write " + to + ": " + why;
    return false;
  }
  return true;
}

// The program identifiers registered for the file at `module`.
std::vector<std::string> ProgIdsServedBy(const std::string& module) {
  std::vector<std::string> progIds;
  const std::string canonical = Canonical(module);
  for (const platform::com::ClassRegistration& registration : platform::com::ListClasses()) {
    if (Canonical(registration.modulePath) == canonical) progIds.push_back(registration.progId);
  }
  return progIds;
}

// What a registration call's result means, in words.
std::string RegistrationFailure(const char* call, HRESULT hr, const std::string& module) {
  if (hr == CO_E_ERRORINDLL) {
    return "the module exports no " + std::string(call) + ", so it cannot register its classes";
  }
  if (hr == CO_E_DLLNOTFOUND) {
    const std::string mismatch = platform::com::ModuleMachineMismatch(module);
    if (!mismatch.empty()) return mismatch;
    return "the module cannot be loaded: " + platform::com::LastModuleLoadError();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string("its ") + call + " failed with result code " + code;
}

}  // namespace

std::optional<component_description::Entry> Fields::ToEntry(std::string* error) const {
  component_description::Entry entry;
  if (progId) entry.progId = *progId;
  if (iid) entry.iid = *iid;
  if (assemblyChangeProgId) entry.assemblyChangeProgId = *assemblyChangeProgId;
  if (assemblyChangeIid) entry.assemblyChangeIid = *assemblyChangeIid;
  if (preErrorAction) entry.preErrorActionSupported = *preErrorAction;
  if (postErrorAction) entry.postErrorActionSupported = *postErrorAction;
  if (errorResponseOptions) entry.getErrorResponseOptionsSupported = *errorResponseOptions;
  const std::string fault = component_description::Validate(entry);
  if (!fault.empty()) {
    *error = "the catalogue fields given do not make an entry: " + fault;
    return std::nullopt;
  }
  return entry;
}

std::vector<std::string> Fields::CheckerArguments() const {
  std::vector<std::string> arguments;
  const auto text = [&](const char* name, const std::optional<std::string>& value) {
    if (value) arguments.insert(arguments.end(), {name, *value});
  };
  const auto flag = [&](const char* name, const std::optional<bool>& value) {
    if (value && *value) arguments.emplace_back(name);
  };
  text("--progid", progId);
  text("--iid", iid);
  text("--assembly-change-progid", assemblyChangeProgId);
  text("--assembly-change-iid", assemblyChangeIid);
  flag("--pre-error-action", preErrorAction);
  flag("--post-error-action", postErrorAction);
  flag("--error-response-options", errorResponseOptions);
  return arguments;
}

bool InstallModule(const std::string& source, const std::string& directory,
                   const std::optional<std::string>& descriptionFile, const Fields& fields,
                   bool isolated, Installed* out, std::string* error) {
  *out = {};
  out->source = source;
  const std::string fileName = platform::path::FileNamePart(source);
  if (!EndsWithModuleSuffix(fileName)) {
    *error = source + " is not a module file (its name does not end in " +
             std::string(platform::com::kModuleSuffix) + ")";
    return false;
  }
  const platform::file::FileStamp stamp = platform::file::StampOf(source);
  if (!stamp.regular) {
    *error = source + (stamp.exists ? " is not a regular file" : " does not exist");
    return false;
  }
  // A module built for another machine cannot be loaded here: said in one
  // sentence before anything is copied.
  const std::string mismatch = platform::com::ModuleMachineMismatch(source);
  if (!mismatch.empty()) {
    *error = mismatch;
    return false;
  }
  // The description to write, read and checked before anything changes.
  std::optional<component_description::Description> description;
  if (descriptionFile) {
    component_description::Description read;
    std::string why;
    const component_description::ReadStatus status = component_description::Read(*descriptionFile, &read, &why);
    if (status != component_description::ReadStatus::kRead) {
      *error = "the description file " + *descriptionFile +
               (status == component_description::ReadStatus::kMissing ? " does not exist"
                                                                      : " is not valid: " + why);
      return false;
    }
    description = read;
  } else if (fields.Any()) {
    std::optional<component_description::Entry> entry = fields.ToEntry(error);
    if (!entry) return false;
    description = component_description::Description{{*entry}, false};
  } else {
    const std::string beside = component_description::PathBeside(source);
    component_description::Description read;
    std::string why;
    const component_description::ReadStatus status = component_description::Read(beside, &read, &why);
    if (status == component_description::ReadStatus::kInvalid) {
      *error = "the description file " + beside + " beside the module is not valid: " + why;
      return false;
    }
    if (status == component_description::ReadStatus::kRead) description = read;
  }
  if (description && isolated) description->isolated = true;

  out->target = platform::path::Join(Canonical(directory), fileName);
  const bool sameFile = Canonical(source) == Canonical(out->target);
  // What each step replaced, to put back when a later step fails.
  struct Undo {
    std::string path;
    std::optional<std::string> before;
  };
  std::vector<Undo> undo;
  const auto rollBack = [&] {
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
      if (step->before) {
        platform::file::ReplaceAtomically(step->path, *step->before);
      } else {
        platform::file::RemoveFile(step->path);
      }
    }
  };
  if (!sameFile) {
    std::optional<std::string> before;
    if (!CopyRegularFile(source, out->target, &before, error)) return false;
    undo.push_back({out->target, std::move(before)});
    const std::vector<std::string> from = BitmapFilesOf(source);
    const std::vector<std::string> to = BitmapFilesOf(out->target);
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (!platform::file::StampOf(from[i]).regular) continue;
      if (!CopyRegularFile(from[i], to[i], &before, error)) {
        rollBack();
        return false;
      }
      undo.push_back({to[i], std::move(before)});
      out->bitmaps.push_back(to[i]);
    }
  }
  if (description) {
    const std::string path = component_description::PathBeside(out->target);
    std::string old;
    std::optional<std::string> before;
    if (platform::file::ReadRegularFile(path, kMaxModuleBytes, &old) == platform::file::ReadStatus::kRead) {
      before = std::move(old);
    }
    if (!component_description::Write(path, *description, error)) {
      rollBack();
      *error = "cannot write the description file " + path + ": " + *error;
      return false;
    }
    undo.push_back({path, std::move(before)});
    out->description = path;
    out->isolated = description->isolated;
  }
  const HRESULT hr = platform::com::RegisterModule(out->target);
  if (FAILED(hr)) {
    *error = "cannot register " + out->target + ": " +
             RegistrationFailure("DllRegisterServer", hr, out->target);
    rollBack();
    return false;
  }
  out->registered = ProgIdsServedBy(out->target);
  return true;
}

bool MarkIsolated(Installed& installed, const std::string& directory, std::string* error) {
  const std::string path = component_description::PathBeside(installed.target);
  component_description::Description description;
  std::string why;
  const component_description::ReadStatus status = component_description::Read(path, &description, &why);
  if (status == component_description::ReadStatus::kInvalid) {
    *error = "cannot mark it isolated: its description file " + path + " is not valid: " + why;
    return false;
  }
  if (status == component_description::ReadStatus::kMissing) {
    // The entries the module's own catalogue export gives, as the updater
    // reads them in a process of its own: this one never runs the module.
    const std::string updater = FindTool("UpdateIntegrationGUIDs", directory);
    if (updater.empty()) {
      *error = "cannot mark it isolated: the catalogue updater is not beside the host or in " + directory;
      return false;
    }
    const ToolRun run = RunTool(updater, {directory}, std::chrono::seconds(120));
    std::string catalogue;
    std::vector<component_description::CatalogueEntry> entries;
    if (!run.started || run.timedOut || run.exitCode != 0 ||
        platform::file::ReadRegularFile(platform::path::Join(directory, "IntegrationGUIDS.xml"),
                                        std::size_t{64} << 20, &catalogue) != platform::file::ReadStatus::kRead ||
        !component_description::ParseCatalogue(catalogue, &entries, &why)) {
      *error = "cannot mark it isolated: the catalogue updater did not renew the catalogue";
      return false;
    }
    const std::string fileName = platform::path::FileNamePart(installed.target);
    for (const component_description::CatalogueEntry& entry : entries) {
      if (platform::path::FileNamePart(entry.dllPath) == fileName) description.entries.push_back(entry.entry);
    }
    if (description.entries.empty()) {
      *error = "cannot mark it isolated: the catalogue updater could not describe it (run "
               "UpdateIntegrationGUIDs by hand to see why)";
      return false;
    }
  }
  if (!description.isolated) {
    description.isolated = true;
    if (!component_description::Write(path, description, error)) {
      *error = "cannot write the description file " + path + ": " + *error;
      return false;
    }
  }
  installed.description = path;
  installed.isolated = true;
  return true;
}

bool UninstallModule(const std::string& target, Removed* out, std::string* error) {
  *out = {};
  // The module goes first: a module that cannot be removed (on Windows one
  // that a process has loaded) leaves everything as it was. Its code is not
  // run again to unregister it: the records that name its file are removed.
  if (platform::file::StampOf(target).exists) {
    if (!platform::file::RemoveFile(target)) {
      *error = "cannot remove " + target + " (is it loaded by a running host or service?); "
               "nothing was changed";
      return false;
    }
    out->files.push_back(target);
  }
  std::vector<std::string> files = {component_description::PathBeside(target)};
  for (const std::string& bitmap : BitmapFilesOf(target)) files.push_back(bitmap);
  for (const std::string& file : files) {
    if (!platform::file::StampOf(file).exists) continue;
    if (!platform::file::RemoveFile(file)) {
      *error = "cannot remove " + file;
      return false;
    }
    out->files.push_back(file);
  }
  const std::string canonical = Canonical(target);
  for (const platform::com::ClassRegistration& registration : platform::com::ListClasses()) {
    if (Canonical(registration.modulePath) != canonical) continue;
    if (FAILED(platform::com::UnregisterClassRecord(registration.clsid))) {
      *error = "cannot remove the registration of " + registration.progId + " from " +
               platform::com::RegistryDirectory();
      return false;
    }
    out->unregistered.push_back(registration.progId);
  }
  return true;
}

namespace {

// One output pipe of a child, read on a thread of its own until every write
// end is closed.
struct PipeReader {
  platform::process::Handle readEnd;
  std::mutex mutex;
  std::condition_variable ended;
  std::string text;
  bool done = false;
};

void StartReading(const std::shared_ptr<PipeReader>& reader) {
  std::thread([reader] {
    char buffer[platform::process::kPipeChunkSize];
    for (std::ptrdiff_t n; (n = platform::process::ReadPipe(reader->readEnd, buffer, sizeof buffer)) > 0;) {
      std::lock_guard<std::mutex> lock(reader->mutex);
      reader->text.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard<std::mutex> lock(reader->mutex);
    reader->done = true;
    reader->ended.notify_all();
  }).detach();
}

// What was read by now, once the pipe ended or `until` passed (a child the
// program left running may hold a write end open).
std::string TakeText(PipeReader& reader, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(reader.mutex);
  reader.ended.wait_until(lock, until, [&] { return reader.done; });
  return reader.text;
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::seconds limit) {
  ToolRun run;
  auto output = std::make_shared<PipeReader>();
  auto errors = std::make_shared<PipeReader>();
  platform::process::Handle outputEnd;
  platform::process::Handle errorEnd;
  if (!platform::process::CreatePipe(platform::process::ParentEnd::kRead, &output->readEnd, &outputEnd) ||
      !platform::process::CreatePipe(platform::process::ParentEnd::kRead, &errors->readEnd, &errorEnd)) {
    return run;
  }
  platform::process::StartInfo info;
  info.applicationName = program;
  info.arguments = arguments;
  info.showWindow = false;
  info.standardOutput = &outputEnd;
  info.standardError = &errorEnd;
  platform::process::Process process;
  if (!platform::process::StartProcess(info, &process)) return run;
  run.started = true;
  outputEnd.Close();
  errorEnd.Close();
  StartReading(output);
  StartReading(errors);
  // Looked at every few milliseconds: the host's process layer waits with
  // the library's message queue, which a command does not need.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process.HasEnded()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timedOut = true;
      process.Kill();
      while (!process.HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process.ExitCode(&run.exitCode);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  run.output = TakeText(*output, until);
  run.errors = TakeText(*errors, until);
  return run;
}

ToolRun RunChecker(const std::string& checker, const std::vector<std::string>& arguments,
                   const std::string& tree, std::chrono::seconds limit) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string scratch = platform::path::Join(tree, ".check-state-" + std::to_string(stamp));
  constexpr const char* kStateVariables[] = {"INTEGRATION_STATE_DIRECTORY", "SIMULATED_INTEGRATIONS_STATE"};
  std::vector<std::optional<std::string>> saved;
  for (const char* variable : kStateVariables) {
    saved.push_back(platform::environment::Find(variable));
    platform::environment::Set(variable, scratch);
  }
  platform::file::CreateDirectories(scratch);
  ToolRun run = RunTool(checker, arguments, limit);
  for (std::size_t i = 0; i < saved.size(); ++i) platform::environment::Set(kStateVariables[i], saved[i]);
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(scratch), ignored);
  return run;
}

std::string FindTool(const std::string& baseName, const std::string& directory) {
  const std::string name = platform::path::ExecutableFileName(baseName);
  const std::string self = platform::com::ModulePathOf(reinterpret_cast<const void*>(&FindTool));
  for (const std::string& place : {platform::path::CutAfterLastSeparator(self), directory}) {
    if (place.empty()) continue;
    const std::string path = platform::path::Join(place, name);
    if (platform::file::StampOf(path).regular) return path;
  }
  return {};
}

}  // namespace host::install
