#pragma once

// The setting every fuzz target runs in: a host installation in a temporary
// directory, made once per process and removed at its normal end, with the
// text scanner registered, message boxes and debug lines caught instead of
// shown, and helpers to script instances of the scriptable test integration.
// Header-only; each target is one executable (a libFuzzer binary, or the
// corpus replay built with any compiler).
//
//   <root>/bin/host                   the host executable path
//   <root>/Integrations/              the integration directory
//   <root>/Registry/                  the class registry
//   <root>/Security/EnhancedSecurity.ini, AuditTrail.db
//   <root>/Scripts/                   scripts of the scriptable integration
//
// The tree lies below std::filesystem::temp_directory_path() (TMPDIR), so a
// run can put it on a memory file system.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/debug/DebugOutput.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "tests/components/scriptable/ScriptFormat.h"

#ifndef FUZZ_MODULE_DIR
#error "FUZZ_MODULE_DIR must name the directory of the built component modules"
#endif

namespace fuzz_support {

// Stops the run with a message: the fuzzer (or the replay) reports the
// input that led here.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

inline std::string ModuleDirectory() { return FUZZ_MODULE_DIR; }

class FuzzHost final {
 public:
  // The process's host tree, made on first use.
  static FuzzHost& Get() {
    static FuzzHost host;
    return host;
  }

  const std::string& Root() const { return root_; }
  std::string IntegrationDirectory() const { return root_ + "/bin/../Integrations"; }
  std::string ScriptDirectory() const { return root_ + "/Scripts"; }
  std::string SettingsPath() const { return root_ + "/Security/EnhancedSecurity.ini"; }
  std::string AuditDatabasePath() const { return root_ + "/Security/AuditTrail.db"; }

  // The message boxes shown since the last ClearBoxes, by text.
  const std::vector<std::string>& Boxes() const { return boxes_; }
  void ClearBoxes() { boxes_.clear(); }

  // Writes a file below the root (relative path), creating directories.
  void WriteFile(const std::string& relativePath, std::string_view bytes) const {
    const std::filesystem::path path = std::filesystem::path(root_) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(out), "writing " + path.string());
  }

  void SetEnhancedSecurity(bool on) const {
    WriteFile("Security/EnhancedSecurity.ini",
              std::string("[EnhancedSecurity]\nEnabled=") + (on ? "1" : "0") + "\nMode=2\n");
  }

  // Removes the audit database with its journal files; the library opens a
  // connection per call, so nothing holds them open.
  void RemoveAuditDatabase() const {
    std::error_code error;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(AuditDatabasePath() + suffix, error);
    }
  }

  // One line of a script of the scriptable integration: `method` answers
  // `reply` (UTF-8).
  static std::string ReplyLine(const std::string& method, std::string_view reply) {
    return method + ".reply=" + scriptable::format::Escape(platform::text::Utf8ToUtf16(reply)) +
           "\n";
  }
  // `method` answers the result code `code`.
  static std::string ResultLine(const std::string& method, HRESULT code) {
    return method + ".result=" + std::to_string(code) + "\n";
  }

  // Registers `progId` for a class of the scriptable integration whose
  // script is `script` (lines as ReplyLine and ResultLine make them; every
  // method not named answers S_OK with an empty reply).
  void RegisterScripted(const std::string& progId, const CLSID& clsid,
                        const std::string& script) const {
    const std::string module = ModuleDirectory() + "/scriptable_integration.so";
    Check(platform::com::RegisterClassRecord({progId, clsid, module}) == S_OK,
          "registering " + progId);
    Check(platform::file::ReplaceAtomically(
              scriptable::format::ScriptPath(ScriptDirectory(), clsid), "# " + progId + "\n" + script),
          "writing the script of " + progId);
  }

  // Makes `fileName` in the integration directory name the scriptable
  // module, so that a catalogue entry's DllPath can refer to it.
  void InstallScriptableModuleAs(const std::string& fileName) const {
    const std::string target = root_ + "/Integrations/" + fileName;
    std::error_code error;
    std::filesystem::remove(target, error);
    std::filesystem::create_symlink(ModuleDirectory() + "/scriptable_integration.so", target, error);
    Check(!error, "linking " + target);
  }

  // Forgets the calls the scriptable integration recorded, so that the
  // record files do not grow without bound over a long run.
  void ClearCallRecords() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ScriptDirectory(), error)) {
      if (entry.path().extension() == ".calls") std::filesystem::remove(entry.path(), error);
    }
  }

  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

 private:
  FuzzHost() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "integration-fuzz-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "making the host tree");
    root_ = pattern;
    for (const char* sub : {"/bin", "/Integrations", "/Registry", "/Security", "/Scripts"}) {
      std::filesystem::create_directories(root_ + sub);
    }
    platform::path::SetHostExecutablePath(root_ + "/bin/host");
    ::setenv("INTEGRATIONS_COM_REGISTRY", (root_ + "/Registry").c_str(), 1);
    ::setenv("ORQEXTAPP_SETTINGS", SettingsPath().c_str(), 1);
    ::setenv(scriptable::format::kDirectoryVariable, ScriptDirectory().c_str(), 1);
    // A fixed port list: the machine's ports are not the input under test.
    ::setenv("PORTKIT_SERIAL_PORTS", "COM2,COM10,COM1", 1);
    SetEnhancedSecurity(false);
    // FUZZ_VERBOSE=1 shows every box on standard error, to look into a
    // finding.
    const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
    platform::ui::SetMessageBoxHandler(
        [this, verbose](platform::ui::MessageBoxStyle, const std::string& text) {
          if (verbose) std::fprintf(stderr, "[box] %s\n", text.c_str());
          boxes_.push_back(text);
        });
    platform::debug::SetDebugOutputHandler([](const std::string&) {});
    const std::string scanner = ModuleDirectory() + "/text_scanner.so";
    Check(platform::com::RegisterModule(scanner) == S_OK,
          "registering " + scanner + ": " + platform::com::LastModuleLoadError());
  }

  ~FuzzHost() {
    platform::ui::SetMessageBoxHandler(nullptr);
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  std::string root_;
  std::vector<std::string> boxes_;
};

// Reads the input as a sequence of fields: Byte() and Number() take from
// the front, Rest() the remainder. Past the end they give zeros and empty
// texts, so every input is usable.
class InputReader final {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (data_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(data_.front());
    data_.remove_prefix(1);
    return b;
  }
  std::int32_t Number() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  // Up to the next `separator` (which is consumed), or the rest.
  std::string_view Until(char separator) {
    const std::size_t at = data_.find(separator);
    const std::string_view field = data_.substr(0, at);
    data_.remove_prefix(at == std::string_view::npos ? data_.size() : at + 1);
    return field;
  }
  std::string_view Rest() {
    const std::string_view rest = data_;
    data_ = {};
    return rest;
  }

 private:
  std::string_view data_;
};

}  // namespace fuzz_support
